// mozarina-convert without Qt in its path: Qt is mapped only through the
// module, which is loaded only when glyphs are measured; a module that is
// missing, broken or of another build is a one-line error.

#include "run_convert.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>

namespace mozarina {
namespace {

QString Data(const QString& name) { return QStringLiteral(MOZARINA_TEST_DATA "/") + name; }

// The program copied into a folder of its own, where its module is looked
// for at `modulePath`.
struct CopiedProgram {
    QTemporaryDir dir;
    QString program = dir.filePath("bin/mozarina-convert");
    std::string modulePath
        = (std::filesystem::path(dir.filePath("bin").toStdString()) / MOZARINA_QT_MODULE).lexically_normal().string();

    CopiedProgram()
    {
        std::filesystem::create_directories(std::filesystem::path(modulePath).parent_path());
        std::filesystem::create_directories(dir.filePath("bin").toStdString());
        std::filesystem::copy_file(MOZARINA_CONVERT, program.toStdString());
    }

    Outcome run(const QStringList& args, const QString& cache) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CACHE_HOME", cache);
        process.setProcessEnvironment(env);
        process.start(program, args);
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "crashed on " << args.join(' ').toStdString();
        return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
    }
};

TEST(QtModule, MissingBrokenOrForeignModuleIsOneLine)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> place;
        const char* reason;
    };
    const Case cases[] = {
        { "missing", [](const std::string&) {}, "the Qt module is missing" },
        { "not a module",
            [](const std::string& path) {
                QFile file(QString::fromStdString(path));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("not a shared object\n");
            },
            "the Qt module cannot be loaded (" },
        { "of another build",
            [](const std::string& path) { std::filesystem::copy_file(MOZARINA_OTHER_VERSION_MODULE, path); },
            "the Qt module is not this mozarina-convert's (version 999," },
    };
    QTemporaryDir warm;
    const Outcome expected = Convert({ "-c", "70", Data("picture.jpg") }, {}, {}, warm.path());
    ASSERT_EQ(expected.status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CopiedProgram copy;
        c.place(copy.modulePath);
        // With the glyphs cached a JPEG needs no module.
        const Outcome cached = copy.run({ "-c", "70", Data("picture.jpg") }, warm.path());
        EXPECT_EQ(cached.status, 0) << cached.err.toStdString();
        EXPECT_EQ(cached.out, expected.out);
        // A BMP needs Qt's readers: that picture fails, the others convert.
        const Outcome bmp = copy.run({ "-c", "70", Data("picture.bmp"), Data("picture.jpg") }, warm.path());
        EXPECT_EQ(bmp.status, 1);
        EXPECT_EQ(bmp.out, expected.out + "\n");
        EXPECT_EQ(bmp.err.toStdString().rfind("mozarina-convert: " + Data("picture.bmp").toStdString()
                          + ": cannot be decoded without Qt's readers (" + copy.modulePath + ": " + c.reason,
                      0),
            0)
            << bmp.err.toStdString();
        EXPECT_EQ(bmp.err.count('\n'), 1) << bmp.err.toStdString();
        // Measuring needs it: with no cache, with a font or characters chosen.
        for (const QStringList& args :
            { QStringList { Data("picture.jpg") }, QStringList { "--font", "DejaVu Sans Mono", Data("picture.jpg") },
                QStringList { "--chars", " .:#", Data("picture.png") } }) {
            SCOPED_TRACE(args.join(' ').toStdString());
            QTemporaryDir cold;
            const Outcome run = copy.run(args, cold.path());
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.out.isEmpty());
            const std::string line = run.err.toStdString();
            EXPECT_EQ(line.rfind("mozarina-convert: " + copy.modulePath + ": " + c.reason, 0), 0) << line;
            EXPECT_EQ(run.err.count('\n'), 1) << line;
            EXPECT_TRUE(line.ends_with("\n")) << line;
        }
    }
}

} // namespace
} // namespace mozarina
