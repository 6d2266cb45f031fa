#pragma once

#include "cli/options.h"
#include "engine/cell_choice.h"
#include "engine/glyph_set.h"
#include "platform/pixels.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mozarina {

// What a page says beside its art: its title, and the face, size and cell
// the glyphs were measured in.
struct PageFacts {
    std::string Title; // UTF-8
    std::string Face; // UTF-8, as the others
    std::string AskedFace; // the family asked for, when the face differs from it
    int Points = 0;
    int CellWidth = 0;
    int LineHeight = 0;
};

// Takes the art a piece at a time, as it is made.
using ArtPieces = std::function<void(std::string_view)>;

// The xterm palette index (16..255: the 6 x 6 x 6 cube and the gray ramp)
// nearest to a colour 0xFFRRGGBB, and that entry's own colour.
int Palette256(Argb colour);
Argb PaletteColour(int index);

// The art of `shrunk` (one pixel a cell, or the cells' pixels with shape
// matching) in `style` and the chosen encoding, handed to `put` a row at a
// time so that it is never held whole: plain rows, rows with ANSI colour
// (changed only where a cell's colour differs from its left neighbour's,
// reset at each row's end), or with ArtFormat::Html a <pre> holding
// exactly the plain rows. The desktop program's text is the plain rows of
// ScanGlyphs.
void WriteArt(const Pixels& shrunk, const GlyphSet& glyphs, const ArtStyle& style, const ArtPieces& put);

// The beginning of a standalone page, to <body>, and its end, in the chosen
// encoding; a page holds the art of one picture or of several.
std::string PageStart(const ArtStyle& style, const PageFacts& page);
std::string PageEnd();

} // namespace mozarina
