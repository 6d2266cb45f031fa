#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace mozarina {

// The window of the terminal standard output is: its size in characters
// (from the window size, else COLUMNS and LINES; 0 where neither tells)
// and in pixels (0 when the terminal does not report them).
struct TerminalWindow {
    int columns = 0;
    int rows = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;

    // The pixel size of one cell, when the terminal reports it.
    std::optional<std::pair<double, double>> cell() const
    {
        if (columns <= 0 || rows <= 0 || pixelWidth <= 0 || pixelHeight <= 0)
            return std::nullopt;
        return std::pair { double(pixelWidth) / columns, double(pixelHeight) / rows };
    }
};

// Nothing when standard output is no terminal.
std::optional<TerminalWindow> OutputTerminal();

// Asks the controlling terminal for its background colour (OSC 11) when it
// is the terminal standard output is, and waits at most `timeoutMs` for
// the answer, which is read whole and shown nowhere; whatever else came in
// meanwhile is dropped, so that nothing of the exchange is left for the
// shell to read. Whether the background is dark; nothing when the
// terminal did not answer or there is none to ask.
std::optional<bool> TerminalBackgroundIsDark(int timeoutMs = 100);

// Whether a colour as a terminal reports it ("rgb:RRRR/GGGG/BBBB", one to
// four hex digits a channel, or "#RRGGBB") is dark: its luminance below
// half. Nothing when it cannot be read.
std::optional<bool> IsDarkColour(std::string_view answer);

} // namespace mozarina
