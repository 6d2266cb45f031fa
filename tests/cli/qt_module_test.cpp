// mozarina-convert without Qt in its path: Qt is mapped only through the
// module, which is loaded only when glyphs are measured; a module that is
// missing, broken or of another build is a one-line error.

#include "run_convert.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace mozarina {
namespace {

QString Data(const QString& name) { return QStringLiteral(MOZARINA_TEST_DATA "/") + name; }

// The program copied into a folder of its own, where its module is looked
// for at `ModulePath`.
struct CopiedProgram {
    QTemporaryDir Dir;
    QString Program = Dir.filePath("bin/mozarina-convert");
    std::string ModulePath
        = (std::filesystem::path(Dir.filePath("bin").toStdString()) / MOZARINA_QT_MODULE).lexically_normal().string();

    CopiedProgram()
    {
        std::filesystem::create_directories(std::filesystem::path(ModulePath).parent_path());
        std::filesystem::create_directories(Dir.filePath("bin").toStdString());
        std::filesystem::copy_file(MOZARINA_CONVERT, Program.toStdString());
    }

    Outcome Run(const QStringList& args, const QString& cache) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CACHE_HOME", cache);
        process.setProcessEnvironment(env);
        process.start(Program, args);
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "crashed on " << args.join(' ').toStdString();
        return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
    }
};

TEST(QtModule, MissingBrokenOrForeignModuleIsOneLine)
{
    struct Case {
        const char* Name;
        std::function<void(const std::string& path)> Place;
        const char* Reason;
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
    ASSERT_EQ(expected.Status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const CopiedProgram copy;
        c.Place(copy.ModulePath);
        // With the glyphs cached a JPEG needs no module.
        const Outcome cached = copy.Run({ "-c", "70", Data("picture.jpg") }, warm.path());
        EXPECT_EQ(cached.Status, 0) << cached.Err.toStdString();
        EXPECT_EQ(cached.Out, expected.Out);
        // A BMP needs Qt's readers: that picture fails, the others convert.
        const Outcome bmp = copy.Run({ "-c", "70", Data("picture.bmp"), Data("picture.jpg") }, warm.path());
        EXPECT_EQ(bmp.Status, 1);
        EXPECT_EQ(bmp.Out, expected.Out + "\n");
        EXPECT_EQ(bmp.Err.toStdString().rfind("mozarina-convert: " + Data("picture.bmp").toStdString()
                          + ": cannot be decoded without Qt's readers (" + copy.ModulePath + ": " + c.Reason,
                      0),
            0)
            << bmp.Err.toStdString();
        EXPECT_EQ(bmp.Err.count('\n'), 1) << bmp.Err.toStdString();
        // Measuring needs it: with no cache, with a font or characters chosen.
        for (const QStringList& args :
            { QStringList { Data("picture.jpg") }, QStringList { "--font", "DejaVu Sans Mono", Data("picture.jpg") },
                QStringList { "--chars", " .:#", Data("picture.png") } }) {
            SCOPED_TRACE(args.join(' ').toStdString());
            QTemporaryDir cold;
            const Outcome run = copy.Run(args, cold.path());
            EXPECT_EQ(run.Status, 1);
            EXPECT_TRUE(run.Out.isEmpty());
            const std::string line = run.Err.toStdString();
            EXPECT_EQ(line.rfind("mozarina-convert: " + copy.ModulePath + ": " + c.Reason, 0), 0) << line;
            EXPECT_EQ(run.Err.count('\n'), 1) << line;
            EXPECT_TRUE(line.ends_with("\n")) << line;
        }
    }
}

// What `args` print, read from a pipe, and the libraries the process had
// mapped while it wrote the last of its art: read before it could end
// (more is left than the pipe holds) and after every picture was decoded
// (the last picture's art is being written). No sleeps: the pipe holds the
// program back until the maps are read.
struct MappedRun {
    int Status = -1;
    std::string Out;
    std::string Maps;
};

MappedRun RunReadingMaps(const std::vector<std::string>& args, const std::string& cache, size_t total, size_t last)
{
    MappedRun run;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    const size_t capacity = size_t(fcntl(pipe[0], F_GETPIPE_SZ));
    // Stopped reading with this much still to come: more than the pipe
    // holds, less than the last picture's art.
    const size_t keep = 4 * capacity;
    EXPECT_GT(last, 2 * keep) << "the last picture's art is too small to hold the program in it";
    std::vector<std::string> storage = { MOZARINA_CONVERT };
    storage.insert(storage.end(), args.begin(), args.end());
    const std::vector<char*> argv = ExecList(storage);
    std::vector<std::string> environment = { "XDG_CACHE_HOME=" + cache };
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 15) != "XDG_CACHE_HOME=")
            environment.emplace_back(*e);
    const std::vector<char*> envp = ExecList(environment);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe[1], STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(pipe[1]);
    char buffer[65536];
    auto readSome = [&](size_t most) {
        const ssize_t n = ::read(pipe[0], buffer, std::min(most, sizeof buffer));
        if (n > 0)
            run.Out.append(buffer, size_t(n));
        return n > 0;
    };
    while (run.Out.size() + keep < total && readSome(total - keep - run.Out.size())) { }
    std::ifstream maps("/proc/" + std::to_string(child) + "/maps");
    std::stringstream read;
    read << maps.rdbuf();
    run.Maps = read.str();
    while (readSome(sizeof buffer)) { }
    ::close(pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(QtModule, JpegAndPngWithCachedGlyphsMapNoQt)
{
    const std::vector<std::string> args
        = { "-c", "2000", Data("picture.jpg").toStdString(), Data("picture.png").toStdString() };
    QTemporaryDir cache;
    // The first run measures the glyphs, through the module, and keeps them.
    const Outcome cold = ConvertBytes(args, {}, { "XDG_CACHE_HOME=" + cache.path().toStdString() });
    ASSERT_EQ(cold.Status, 0) << cold.Err.toStdString();
    const Outcome last = Convert({ "-c", "2000", Data("picture.png") }, {}, {}, cache.path());
    ASSERT_EQ(last.Status, 0);

    const MappedRun warm
        = RunReadingMaps(args, cache.path().toStdString(), size_t(cold.Out.size()), size_t(last.Out.size()));
    EXPECT_EQ(warm.Status, 0);
    EXPECT_TRUE(warm.Out == cold.Out.toStdString()) << "the text differs with the glyphs cached";
    ASSERT_NE(warm.Maps.find("mozarina-convert"), std::string::npos) << warm.Maps;
    std::string qt;
    std::istringstream lines(warm.Maps);
    for (std::string line; std::getline(lines, line);)
        if (line.find("libQt") != std::string::npos || line.find("mozarina_qt_services") != std::string::npos)
            qt += line + "\n";
    EXPECT_EQ(qt, "") << "mapped with the glyphs cached";

    // The same reading sees the module where it is loaded: for a BMP.
    const std::vector<std::string> bmp = { "-c", "2000", Data("picture.bmp").toStdString() };
    const Outcome bmpAlone = ConvertBytes(bmp, {}, { "XDG_CACHE_HOME=" + cache.path().toStdString() });
    ASSERT_EQ(bmpAlone.Status, 0) << bmpAlone.Err.toStdString();
    const MappedRun withBmp
        = RunReadingMaps(bmp, cache.path().toStdString(), size_t(bmpAlone.Out.size()), size_t(bmpAlone.Out.size()));
    EXPECT_EQ(withBmp.Status, 0);
    EXPECT_TRUE(withBmp.Out == bmpAlone.Out.toStdString());
    EXPECT_NE(withBmp.Maps.find("mozarina_qt_services"), std::string::npos) << withBmp.Maps;
    EXPECT_NE(withBmp.Maps.find("libQt6Gui"), std::string::npos) << withBmp.Maps;

    // Nor does the program itself ask for any.
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), { "-d", MOZARINA_CONVERT });
    ASSERT_TRUE(readelf.waitForFinished(10000));
    ASSERT_EQ(readelf.exitCode(), 0);
    const QByteArray dynamic = readelf.readAllStandardOutput();
    EXPECT_TRUE(dynamic.contains("(NEEDED)")) << dynamic.toStdString();
    EXPECT_FALSE(dynamic.contains("libQt")) << dynamic.toStdString();
}

} // namespace
} // namespace mozarina
