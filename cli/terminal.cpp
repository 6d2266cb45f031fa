#include "terminal.h"

#include "options.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace mozarina {

std::optional<TerminalWindow> OutputTerminal()
{
    if (!isatty(STDOUT_FILENO))
        return std::nullopt;
    TerminalWindow window;
    winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        window.Columns = size.ws_col;
        window.Rows = size.ws_row;
        window.PixelWidth = size.ws_xpixel;
        window.PixelHeight = size.ws_ypixel;
    }
    auto fromVariable = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? ParseInt(value, 1, INT_MAX).value_or(0) : 0;
    };
    if (window.Columns <= 0)
        window.Columns = fromVariable("COLUMNS");
    if (window.Rows <= 0)
        window.Rows = fromVariable("LINES");
    return window;
}

std::optional<bool> IsDarkColour(std::string_view answer)
{
    double channel[3] = {};
    auto hex = [](std::string_view digits, double& value) {
        if (digits.empty() || digits.size() > 4)
            return false;
        unsigned v = 0;
        for (const char c : digits) {
            const int d = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f'         ? c - 'a' + 10
                : c >= 'A' && c <= 'F'         ? c - 'A' + 10
                                               : -1;
            if (d < 0)
                return false;
            v = v * 16 + unsigned(d);
        }
        value = v / double((1u << (4 * digits.size())) - 1);
        return true;
    };
    if (answer.substr(0, 4) == "rgb:" || answer.substr(0, 5) == "rgba:") {
        answer.remove_prefix(answer.find(':') + 1);
        for (int i = 0; i < 3; ++i) {
            const size_t slash = answer.find('/');
            if (!hex(answer.substr(0, slash), channel[i]))
                return std::nullopt;
            answer = slash == std::string_view::npos ? std::string_view() : answer.substr(slash + 1);
        }
    } else if (answer.size() == 7 && answer[0] == '#') {
        for (int i = 0; i < 3; ++i)
            if (!hex(answer.substr(size_t(1 + 2 * i), 2), channel[i]))
                return std::nullopt;
    } else {
        return std::nullopt;
    }
    return 0.2126 * channel[0] + 0.7152 * channel[1] + 0.0722 * channel[2] < 0.5;
}

namespace {

// The colour of an answer "ESC ] 11 ; COLOUR" ended by BEL or ESC \, when
// `input` holds one.
std::optional<std::string> ColourIn(const std::string& input)
{
    const size_t start = input.find("\x1b]11;");
    if (start == std::string::npos)
        return std::nullopt;
    const size_t from = start + 5;
    const size_t end = input.find_first_of("\a\x1b", from);
    if (end == std::string::npos || (input[end] == '\x1b' && (end + 1 >= input.size() || input[end + 1] != '\\')))
        return std::nullopt;
    return input.substr(from, end - from);
}

// Whether `input` holds the answer to the device attributes query
// ("ESC [ ? ... c"), which every terminal gives and gives after the answers
// to the queries before it.
bool HasAttributes(const std::string& input)
{
    for (size_t at = input.find("\x1b[?"); at != std::string::npos; at = input.find("\x1b[?", at + 1)) {
        size_t i = at + 3;
        while (i < input.size() && (std::isdigit(static_cast<unsigned char>(input[i])) || input[i] == ';'))
            ++i;
        if (i < input.size() && input[i] == 'c')
            return true;
    }
    return false;
}

} // namespace

std::optional<bool> TerminalBackgroundIsDark(int timeoutMs)
{
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return std::nullopt;
    std::optional<bool> dark;
    termios saved {};
    // Only the terminal the art goes to (tcgetsid tells only of the
    // controlling one), and only while this process is in its foreground: a
    // background job that read it would be stopped.
    if (tcgetsid(STDOUT_FILENO) != -1 && tcgetpgrp(tty) == getpgrp() && tcgetattr(tty, &saved) == 0) {
        termios quiet = saved;
        // The answer is neither echoed nor waited for line by line.
        quiet.c_lflag &= ~tcflag_t(ICANON | ECHO);
        quiet.c_cc[VMIN] = 0;
        quiet.c_cc[VTIME] = 0;
        if (tcsetattr(tty, TCSANOW, &quiet) == 0) {
            // The background, then the attributes, whose answer tells that
            // a terminal which ignores the first has nothing more to say.
            static constexpr char kQuery[] = "\x1b]11;?\x1b\\\x1b[c";
            if (write(tty, kQuery, sizeof kQuery - 1) == ssize_t(sizeof kQuery - 1)) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
                std::string input;
                for (;;) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                                          .count();
                    pollfd wait { tty, POLLIN, 0 };
                    if (left <= 0 || poll(&wait, 1, int(left)) <= 0) {
                        if (errno == EINTR && left > 0)
                            continue;
                        break;
                    }
                    char buffer[256];
                    const ssize_t n = read(tty, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    input.append(buffer, size_t(n));
                    if (HasAttributes(input) || input.size() > 4096)
                        break;
                }
                if (const std::optional<std::string> colour = ColourIn(input))
                    dark = IsDarkColour(*colour);
            }
            // TCSAFLUSH drops what came in unread: a late answer, keys typed.
            tcsetattr(tty, TCSAFLUSH, &saved);
        }
    }
    close(tty);
    return dark;
}

} // namespace mozarina
