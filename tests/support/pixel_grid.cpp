/*
 * Turns pixels into lines of text and compares two such texts for a test. The builders go row by
 * row from the top and end every row, the last included, with a line break; Rows does the same to
 * its literals, so a grid typed in a test can equal a drawn one as a plain string. GridsMatch
 * compares the whole strings and splits them into rows only when they differ, to build the report.
 */
#include "pixel_grid.h"

#include <QString>
#include <algorithm>
#include <sstream>
#include <vector>

namespace mozarina::test_support {

namespace {

std::vector<std::string> SplitRows(const std::string& grid)
{
    // A closing line break adds no empty row: "ab\ncd\n" gives "ab" and "cd".
    std::vector<std::string> rows;
    std::istringstream in(grid);
    for (std::string row; std::getline(in, row);)
        rows.push_back(row);
    return rows;
}

} // namespace

std::string Rows(std::initializer_list<const char*> rows)
{
    std::string out;
    for (const char* row : rows) {
        out += row;
        out += '\n';
    }
    return out;
}

std::string CharGrid(int width, int height, const std::function<char(int x, int y)>& pixel)
{
    std::string out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            out += pixel(x, y);
        out += '\n';
    }
    return out;
}

std::string MarkGrid(int width, int height, const std::function<bool(int x, int y)>& mark)
{
    return CharGrid(width, height, [&](int x, int y) { return mark(x, y) ? '#' : '.'; });
}

std::string MarkGrid(const RasterSurface& surface, const std::function<bool(int x, int y)>& mark)
{
    return MarkGrid(surface.Width(), surface.Height(), mark);
}

std::string ValueGrid(const RasterSurface& surface, const std::function<unsigned(Colour)>& value)
{
    std::string out;
    for (int y = 0; y < surface.Height(); ++y) {
        for (int x = 0; x < surface.Width(); ++x) {
            // Blanks stand only between values, so a row reads "1 2 3" with none at its end, and
            // expected rows must be typed that way.
            if (x > 0)
                out += ' ';
            out += std::to_string(value(surface.GetPixel(x, y)));
        }
        out += '\n';
    }
    return out;
}

std::string HexBlock(const RasterSurface& surface, int left, int top, int right, int bottom)
{
    std::string out;
    for (int y = top; y < bottom; ++y) {
        out += "y=";
        out += std::to_string(y);
        out += ':';
        // The mask drops the top eight bits: 0xFF0A0B0C prints as 0A0B0C.
        for (int x = left; x < right; ++x)
            out += QString::asprintf(" %06X", surface.GetPixel(x, y) & 0xFFFFFFu).toStdString();
        out += '\n';
    }
    return out;
}

::testing::AssertionResult GridsMatch(
    const char* expectedText, const char* actualText, const std::string& expected, const std::string& actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    const std::vector<std::string> want = SplitRows(expected);
    const std::vector<std::string> got = SplitRows(actual);
    // Starting from the heading's 8 characters keeps width - s.size() in padded from wrapping
    // below zero, as only the heading, expected rows and empty strings are padded.
    std::size_t width = std::string("expected").size();
    for (const std::string& row : want)
        width = std::max(width, row.size());
    auto padded = [width](const std::string& s) { return s + std::string(width - s.size(), ' '); };

    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << actualText << " differs from " << expectedText << " in the rows marked *\n";
    failure << "   " << padded("expected") << "  actual\n";
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string w = i < want.size() ? want[i] : std::string();
        const std::string g = i < got.size() ? got[i] : std::string();
        failure << (w == g && i < want.size() && i < got.size() ? "   " : " * ") << padded(w) << "  " << g << '\n';
    }
    return failure;
}

} // namespace mozarina::test_support
