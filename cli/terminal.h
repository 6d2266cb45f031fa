#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace mozarina {

// The window of the terminal standard output is: its size in characters
// (from the window size, else COLUMNS and LINES; 0 where neither tells)
// and in pixels (0 when the terminal does not report them).
struct TerminalWindow {
    int Columns = 0;
    int Rows = 0;
    int PixelWidth = 0;
    int PixelHeight = 0;

    // The pixel size of one cell, when the terminal reports it.
    std::optional<std::pair<double, double>> Cell() const
    {
        if (Columns <= 0 || Rows <= 0 || PixelWidth <= 0 || PixelHeight <= 0)
            return std::nullopt;
        return std::pair { double(PixelWidth) / Columns, double(PixelHeight) / Rows };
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
