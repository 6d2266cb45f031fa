#pragma once

#include "run_convert.h"

#include <QByteArray>
#include <QStringList>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace mozarina {

// How mozarina-convert is run on a pseudo-terminal.
struct TerminalRun {
    unsigned short Columns = 80;
    unsigned short Rows = 24;
    unsigned short PixelWidth = 0; // 0: the terminal does not tell
    unsigned short PixelHeight = 0;
    const char* ColumnsVariable = nullptr; // COLUMNS; LINES is never set
    bool StderrToo = false;
    // Made the child's controlling terminal, so that it can be asked.
    bool Controlling = false;
    // Written back once the background query comes; none: never answered.
    std::optional<QByteArray> Answer;
};

// Runs mozarina-convert with standard output (and standard error, when
// asked) on a pseudo-terminal; `Out` is everything the terminal was sent.
inline Outcome OnTerminal(const QStringList& args, const TerminalRun& how)
{
    int master = -1, slave = -1;
    winsize size {};
    size.ws_col = how.Columns;
    size.ws_row = how.Rows;
    size.ws_xpixel = how.PixelWidth;
    size.ws_ypixel = how.PixelHeight;
    termios raw {};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, &size) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    std::vector<std::string> storage = { MOZARINA_CONVERT };
    for (const QString& a : args)
        storage.push_back(a.toStdString());
    const std::vector<char*> argv = ExecList(storage);
    const pid_t child = fork();
    if (child == 0) {
        if (how.Controlling) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
        }
        dup2(slave, STDOUT_FILENO);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(how.StderrToo ? slave : null, STDERR_FILENO);
        if (how.ColumnsVariable)
            setenv("COLUMNS", how.ColumnsVariable, 1);
        else
            unsetenv("COLUMNS");
        unsetenv("LINES");
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    Outcome outcome;
    bool answered = false;
    char buffer[4096];
    for (;;) {
        pollfd wait { master, POLLIN, 0 };
        if (poll(&wait, 1, 60000) <= 0) {
            ADD_FAILURE() << "no end in sight";
            kill(child, SIGKILL);
            break;
        }
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the child has closed the terminal
        outcome.Out.append(buffer, n);
        if (how.Answer && !answered && outcome.Out.contains("\x1b]11;?")) {
            answered = true;
            EXPECT_EQ(write(master, how.Answer->constData(), size_t(how.Answer->size())), how.Answer->size());
        }
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

} // namespace mozarina
