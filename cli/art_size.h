#pragma once

#include <optional>

namespace mozarina {

// A size in characters.
struct CharCount {
    int columns = 0;
    int rows = 0;
    bool operator==(const CharCount&) const = default;
};

// The box the art is to fit and the cell its rows are counted for.
struct SizeRequest {
    std::optional<int> columns;
    std::optional<int> rows;
    bool stretch = false; // fill the box exactly rather than keep the proportions
    double cellW = 1;
    double cellH = 2;
};

// The art's size in characters for a picture of width x height pixels.
// Columns alone give the rows that keep the picture's proportions in the
// cell (RowCount: the desktop program's count for its cell); rows alone the
// columns; both the largest size with those proportions that fits the box
// (at least one column and row), or, with `stretch`, the box itself.
CharCount ArtSize(int width, int height, const SizeRequest& request);

} // namespace mozarina
