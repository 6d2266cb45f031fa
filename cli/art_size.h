#pragma once

#include <optional>

namespace mozarina {

// A size in characters.
struct CharCount {
    int Columns = 0;
    int Rows = 0;
    bool operator==(const CharCount&) const = default;
};

// The box the art is to fit and the cell its rows are counted for.
struct SizeRequest {
    std::optional<int> Columns;
    std::optional<int> Rows;
    bool Stretch = false; // fill the box exactly rather than keep the proportions
    double CellW = 1;
    double CellH = 2;
};

// The art's size in characters for a picture of width x height pixels.
// Columns alone give the rows that keep the picture's proportions in the
// cell (RowCount: the desktop program's count for its cell); rows alone the
// columns; both the largest size with those proportions that fits the box
// (at least one column and row), or, with `Stretch`, the box itself.
CharCount ArtSize(int width, int height, const SizeRequest& request);

} // namespace mozarina
