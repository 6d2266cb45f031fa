#pragma once

// Pixels written as text, one character or one value a pixel and one row a
// line, so that a test can hold the picture it expects in its source and a
// failing test shows what was drawn beside it.

#include "platform/colour.h"
#include "platform/raster_surface.h"

#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>

namespace mozarina::test_support {

// The rows given, each ending in a line break: an expected grid as source.
std::string Rows(std::initializer_list<const char*> rows);

// One character a pixel of a width × height area, as `pixel` gives it.
std::string CharGrid(int width, int height, const std::function<char(int x, int y)>& pixel);
// '#' where `mark` holds, '.' elsewhere.
std::string MarkGrid(int width, int height, const std::function<bool(int x, int y)>& mark);
std::string MarkGrid(const RasterSurface& surface, const std::function<bool(int x, int y)>& mark);
// One number a pixel, separated by blanks.
std::string ValueGrid(const RasterSurface& surface, const std::function<unsigned(Colour)>& value);
// The colours of the pixels left..right - 1, top..bottom - 1 in hex, each row
// headed by its y.
std::string HexBlock(const RasterSurface& surface, int left, int top, int right, int bottom);

// Equal grids pass; unequal ones fail with both printed side by side and the
// rows that differ marked.
::testing::AssertionResult GridsMatch(
    const char* expectedText, const char* actualText, const std::string& expected, const std::string& actual);

} // namespace mozarina::test_support

#define EXPECT_GRID_EQ(expected, actual) EXPECT_PRED_FORMAT2(::mozarina::test_support::GridsMatch, expected, actual)
#define ASSERT_GRID_EQ(expected, actual) ASSERT_PRED_FORMAT2(::mozarina::test_support::GridsMatch, expected, actual)
