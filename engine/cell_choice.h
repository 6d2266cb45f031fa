#pragma once

#include "engine/glyph_set.h"

#include "platform/pixels.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mozarina {

// How a cell's character is chosen: by the cell's mean tone alone, or by
// how the glyph's drawn cell matches the picture's pixels under it.
enum class Matching { Tone, Shape };

// What each gray level becomes before a glyph is chosen for it.
using LevelMap = std::array<std::uint8_t, 256>;

// The levels of `picture` (its gray, by luma with `luma`) stretched from
// their 0.5th to their 99.5th percentile over 0..255 (`normalize`;
// unchanged when those are one level), then raised to 1 / `gamma`, then
// inverted (`invert`).
LevelMap MakeLevelMap(
    const Pixels& picture, bool normalize, std::optional<double> gamma, bool invert, bool luma = false);

// What decides the characters and colours of the art's cells, beside the
// glyphs.
struct CellStyle {
    // Light characters on a dark ground: the gray level is inverted first
    // (through `Levels` when they are given, which then hold the inversion).
    bool Invert = false;
    std::optional<LevelMap> Levels;
    // A pixel's gray level by its luma, as the eye weighs red, green and
    // blue; otherwise their mean, as the desktop program has it.
    bool Luma = false;
    // Floyd-Steinberg over the cells' tones (tone matching only).
    bool Dither = false;
    Matching Match = Matching::Tone;
    // By shape, flat cells take the glyphs of the set's smoothest ramp
    // (KeepSmoothRamp), as the tone lookup of a set the program picked
    // itself has them; otherwise the set's own lookup.
    bool SmoothFlats = false;
    // Each cell's foreground in the picture's colour.
    bool Colour = false;
    // With `colour`, each cell's background painted as well, the two
    // chosen so that the cell as a whole has the picture's colour.
    bool Fill = false;
};

// One cell of the art: the glyph (an index into the set) and its colours,
// 0xFFRRGGBB (`back` only with CellStyle::fill).
struct ArtCell {
    std::int32_t Glyph = 0;
    Argb Fore = 0xFF000000u;
    Argb Back = 0xFFFFFFFFu;
};

// The one place where the art's cells are chosen, for any output. Made
// once for a glyph set and style (forms of the glyphs prepared here), then
// used for any number of pictures, from any thread.
class CellChooser {
public:
    // `threads`: how many share the shape matching of a picture (0: every
    // usable core).
    CellChooser(const GlyphSet& glyphs, const CellStyle& style, int threads = 0);
    ~CellChooser();
    CellChooser(const CellChooser&) = delete;
    CellChooser& operator=(const CellChooser&) = delete;

    // Whether the picture is to be shrunk to the cells' pixels (columns x
    // cell width by rows x cell height) rather than to one pixel a cell.
    bool WantsCellPixels() const { return m_Style.Match == Matching::Shape; }

    // The cells of `picture` (opaque; one pixel a cell, or the cells' pixels
    // when wantsCellPixels()), handed to `row` one row at a time, top to
    // bottom, with its number; `row` gets columns() cells.
    void Choose(const Pixels& picture, const std::function<void(int, const ArtCell*)>& row) const;
    // The art's columns and rows for such a picture.
    int Columns(const Pixels& picture) const;
    int Rows(const Pixels& picture) const;

    struct Shapes;

private:
    void ChooseByTone(const Pixels& picture, const std::function<void(int, const ArtCell*)>& row) const;
    void ChooseByShape(const Pixels& picture, const std::function<void(int, const ArtCell*)>& row) const;
    Argb InkOf(std::int32_t glyph, Argb colour, Argb* back) const;
    std::int32_t GrayOf(Argb pixel) const;

    const GlyphSet& m_Glyphs;
    CellStyle m_Style;
    LevelMap m_Levels;
    int m_Threads;
    std::unique_ptr<Shapes> m_Shapes; // with shape matching
};

} // namespace mozarina
