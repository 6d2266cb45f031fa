// A batch against each of its pictures converted alone: the workers, the
// order they are written in and the bound on what waits change nothing.
// Run under ThreadSanitizer too (the tsan label).

#include "run_convert.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace mozarina {
namespace {

// Every file of the test pictures, the bad ones among them.
QStringList EveryPicture()
{
    QStringList pictures;
    const QDir data(QStringLiteral(MOZARINA_TEST_DATA));
    for (const QString& name : data.entryList(QDir::Files, QDir::Name))
        if (!name.endsWith(".h") && !name.endsWith(".py"))
            pictures += data.filePath(name);
    return pictures;
}

TEST(Batch, EveryPictureGivesWhatItGivesAlone)
{
    const QStringList pictures = EveryPicture();
    ASSERT_GT(pictures.size(), 40);
    for (const QStringList& options :
        { QStringList { "-c", "40" }, QStringList { "-c", "33", "--colour", "256", "--dither" } }) {
        SCOPED_TRACE(options.join(' ').toStdString());
        QByteArray out, err;
        int status = 0;
        for (const QString& picture : pictures) {
            const Outcome alone = Convert(options + QStringList { picture });
            if (alone.Status == 0)
                out += alone.Out + "\n";
            err += alone.Err;
            status = std::max(status, alone.Status);
        }
        ASSERT_EQ(status, 1) << "some of the pictures are bad";

        const Outcome batch = Convert(options + pictures);
        EXPECT_EQ(batch.Status, status);
        EXPECT_EQ(batch.Err.toStdString(), err.toStdString());
        EXPECT_TRUE(batch.Out == out) << "the art differs";

        QTemporaryDir dir;
        const QString file = dir.filePath("all.txt");
        const Outcome toFile = Convert(options + QStringList { "-o", file } + pictures);
        EXPECT_EQ(toFile.Status, status);
        EXPECT_EQ(toFile.Err.toStdString(), err.toStdString());
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.readAll() == out) << "the art differs";
    }
}

TEST(Batch, ManyBigPicturesInTheOrderGiven)
{
    // Each picture's art is tens of MiB, more than may wait to be written:
    // the workers wait for the writer, and the order holds.
    const QString tall = QStringLiteral(MOZARINA_TEST_DATA "/too-tall.png");
    const QString two = QStringLiteral(MOZARINA_TEST_DATA "/two-colour.png");
    const QStringList pictures = { tall, two, tall, two, tall, two };
    QByteArray expected;
    for (const QString& picture : pictures)
        expected += Convert({ "-c", "45", picture }).Out + "\n";
    const Outcome run = Convert(QStringList { "-c", "45" } + pictures);
    EXPECT_EQ(run.Status, 0) << run.Err.toStdString();
    EXPECT_EQ(run.Out.size(), expected.size());
    EXPECT_TRUE(run.Out == expected);
}

} // namespace
} // namespace mozarina
