#include "clipboard_holder.h"

#include "window_system.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

extern char** environ;

namespace mozarina {

namespace {

constexpr int kHoldMilliseconds = 24 * 60 * 60 * 1000;

bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        left -= n;
    }
    return true;
}

QByteArray ReadAll(int fd)
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

// Starts this executable as the holder with `text` as its standard input:
// a file in memory, so that nothing waits for the holder to read it and
// nothing is left on disk. The holder is a session of its own, so that
// closing the terminal the program was started from does not end it, and
// holds none of the program's other files, so that nobody waiting for the
// program's output waits for the holder too.
bool StartHolder(const QByteArray& text)
{
    const int memory = memfd_create("mozarina-clipboard", MFD_CLOEXEC);
    if (memory < 0)
        return false;
    bool started = WriteAll(memory, text) && ::lseek(memory, 0, SEEK_SET) == 0;
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&files, memory, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(
        &attributes, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    // The running executable itself, even if its file was replaced since.
    const QByteArray name = QCoreApplication::applicationFilePath().toLocal8Bit();
    char* argv[] = { const_cast<char*>(name.constData()), const_cast<char*>(kHoldClipboardArgument), nullptr };
    pid_t pid = 0;
    started = started && posix_spawn(&pid, "/proc/self/exe", &files, &attributes, argv, environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    ::close(memory);
    return started;
}

} // namespace

void HandClipboardToHolder()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !OnX11() || !clipboard->ownsClipboard() || ClipboardManagerRuns())
        return;
    const QMimeData* data = clipboard->mimeData();
    if (!data || !data->hasText())
        return;
    StartHolder(data->text().toUtf8());
}

int RunClipboardHolder(int argc, char** argv)
{
    // Only an X server's clipboard needs holding.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The bytes read go once the text is made of them.
    clipboard->setText(QString::fromUtf8(ReadAll(STDIN_FILENO)));
    ::close(STDIN_FILENO);
    if (!clipboard->ownsClipboard())
        return 1;
    QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
            QCoreApplication::quit();
    });
    QTimer::singleShot(kHoldMilliseconds, &app, &QCoreApplication::quit);
    return app.exec() == 0 ? 0 : 1;
}

} // namespace mozarina
