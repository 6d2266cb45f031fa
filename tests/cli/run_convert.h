#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mozarina {

// A ramp from gray 100 to 150, left to right: a picture of little contrast.
inline QString LowContrastRamp(const QTemporaryDir& dir)
{
    QImage ramp(256, 4, QImage::Format_RGB32);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < ramp.width(); ++x) {
            const int v = 100 + x * 50 / 255;
            ramp.setPixel(x, y, qRgb(v, v, v));
        }
    const QString path = dir.filePath("low-contrast.png");
    EXPECT_TRUE(ramp.save(path));
    return path;
}

struct Outcome {
    int Status = -1;
    QByteArray Out;
    QByteArray Err;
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

// The null-ended list of `strings` that exec takes for its arguments or
// environment; made before a fork, so that the child only runs.
inline std::vector<char*> ExecList(std::vector<std::string>& strings)
{
    std::vector<char*> list;
    for (std::string& s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// The same with arguments as bytes (which QProcess would take as UTF-8
// text), standard input from the file `input` (/dev/null when empty) and
// the environment's extra `settings` ("NAME=value"). A run that has not
// ended within `limit` is killed and fails the test.
inline Outcome ConvertBytes(const std::vector<std::string>& args, const std::string& input = {},
    const std::vector<std::string>& settings = {}, std::chrono::seconds limit = std::chrono::seconds(30))
{
    QTemporaryDir dir;
    const std::string out = dir.filePath("out").toStdString(), err = dir.filePath("err").toStdString();
    std::vector<std::string> storage = { MOZARINA_CONVERT };
    storage.insert(storage.end(), args.begin(), args.end());
    const std::vector<char*> argv = ExecList(storage);
    // Made before the fork: the child only opens, duplicates and runs.
    std::vector<std::string> environment = settings;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    const std::vector<char*> envp = ExecList(environment);
    const pid_t child = fork();
    if (child == 0) {
        const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "still running after " << limit.count() << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto read = [](const std::string& path) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_TRUE(WIFEXITED(status)) << "crashed on " << (args.empty() ? std::string() : args.back());
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out), read(err) };
}

} // namespace mozarina
