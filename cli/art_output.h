#pragma once

#include "cli/options.h"
#include "engine/cell_choice.h"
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
    Matching match = Matching::Tone;
    bool normalize = false;
    std::optional<double> gamma;
    ColourMode colour = ColourMode::None;
    // With a colour: each cell's background painted too.
    bool fill = false;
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

// The xterm palette index (16..255: the 6 x 6 x 6 cube and the gray ramp)
// nearest to a colour 0xFFRRGGBB, and that entry's own colour.
int Palette256(QRgb colour);
QRgb PaletteColour(int index);

// The whole art of `shrunk` (one pixel a cell, or the cells' pixels with
// shape matching) in `style`, in the chosen encoding: plain rows,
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
