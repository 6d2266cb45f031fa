#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <gtest/gtest.h>

namespace mozarina {

struct Outcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs mozarina-convert with `args`, `input` on its standard input, on the
// Qt platform given and with the glyph cache in `cache` (the test's own
// when empty).
inline Outcome Convert(
    const QStringList& args, const QByteArray& input = {}, const QString& platform = {}, const QString& cache = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    if (!cache.isEmpty())
        env.insert("XDG_CACHE_HOME", cache);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(MOZARINA_CONVERT), args);
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "crashed on " << args.join(' ').toStdString();
    return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

} // namespace mozarina
