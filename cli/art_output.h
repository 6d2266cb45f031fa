#pragma once

#include "cli/options.h"
#include "engine/glyph_set.h"

#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mozarina {

// How the art of a shrunk picture is written when it is not the desktop
// program's plain text.
struct ArtStyle {
    bool invert = false;
    bool dither = false;
    bool normalize = false;
    std::optional<double> gamma;
    ColourMode colour = ColourMode::None;
    ArtFormat format = ArtFormat::Text;
    bool crlf = false;
    bool cp932 = false;
    // With ArtFormat::Html: only the <pre>, for a page that holds several
    // (PageStart before the first, PageEnd after the last).
    bool bare = false;
    // For a page: its title, and the face, size and line height the
    // glyphs were measured in.
    std::string title;
    QString face;
    QString askedFace; // the family asked for, when the face differs from it
    int points = 0;
    int cellWidth = 0;
    int lineHeight = 0;
};

// What each gray level becomes before a glyph is chosen for it.
using LevelMap = std::array<std::uint8_t, 256>;
// The levels of `shrunk` stretched from their 0.5th to their 99.5th
// percentile over 0..255 (`normalize`; unchanged when those are one level),
// then raised to 1 / `gamma`, then inverted (`invert`).
LevelMap MakeLevelMap(const QImage& shrunk, bool normalize, std::optional<double> gamma, bool invert);

// The glyph chosen for each pixel of `shrunk` (RGB32), row by row: the
// lookup of each pixel's gray level through `levels`; with
// `dither` each cell's difference between its level and the place of the
// chosen glyph's whiteness on the gray scale goes to the cells not yet
// written (Floyd-Steinberg), so that the mean tone is kept. Handed to
// `row` one row at a time (its number and its glyphs), so that only a row
// of them is ever held beside the picture.
void ChooseGlyphs(const QImage& shrunk, const GlyphSet& glyphs, const LevelMap& levels, bool dither,
    const std::function<void(int, const std::int32_t*)>& row);

// The xterm palette index (16..255: the 6 x 6 x 6 cube and the gray ramp)
// nearest to a colour 0xFFRRGGBB, and that entry's own colour.
int Palette256(QRgb colour);
QRgb PaletteColour(int index);

// The whole art of `shrunk` in `style`, in the chosen encoding: plain rows,
// rows with ANSI colour (changed only where a cell's colour differs from
// its left neighbour's, reset at each row's end), or a standalone HTML page
// whose <pre> holds exactly the plain rows (the <pre> alone when `bare`).
std::string WriteArt(const QImage& shrunk, const GlyphSet& glyphs, const ArtStyle& style);

// The beginning of a page, to <body>, and its end, in the chosen encoding.
std::string PageStart(const ArtStyle& style);
std::string PageEnd(const ArtStyle& style);

// The desktop program's text (rows joined by CR LF) in the layout and
// encoding asked for: LF after every row unless `crlf`.
std::string LayoutText(std::string text, bool crlf, bool cp932);

} // namespace mozarina
