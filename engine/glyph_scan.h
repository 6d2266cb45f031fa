#pragma once

// The Qt side of the glyphs: fonts measured on a drawing surface into the
// one measured type of engine/glyph_set.h.

#include "engine/glyph_set.h"
#include "platform/raster_surface.h"

#include <QFont>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mozarina {

// The desktop program's glyph table measured in `cell` (whose font the
// caller has set), shaped to the extent of "A", black text on white: codes
// 31..255 measured, the lookup built by the white share. When no font can
// be measured the extent is (0, 0): the cell stays empty, every measured
// code counts as white (255), and the set is not usable().
GlyphSet ScanGlyphs(RasterSurface& cell);

// Both programs' use: the table scanned in `cell` (ScanGlyphs, whose font
// the caller has set to the scan face at `points`) and kept in the cache
// for the next run.
GlyphSet ScanAndKeepGlyphs(RasterSurface& cell, std::int32_t points);

// Every candidate measured in the cell shaped as ScanGlyphs shapes it, in
// the order given (see GlyphCandidates for what is left out; a block or
// braille symbol is measured in the family fontconfig gives for "monospace"
// or a font Qt falls back to when the cell's font lacks it, at a smaller
// size where it would be drawn wider than the cell); the lookup made by
// `measure`, ties going to the earlier character. Those left out as
// undrawable are listed in `undrawable` when it is given. Apart from the
// desktop program's table, no glyph at all (or no font to measure with)
// gives an empty set.
GlyphSet MeasureGlyphs(RasterSurface& cell, const GlyphCandidates& candidates,
    std::vector<std::string>* undrawable = nullptr, ToneMeasure measure = ToneMeasure::White);
// The same for a list of characters, repeats and undrawable ones left out.
GlyphSet MeasureGlyphs(RasterSurface& cell, const std::vector<std::string>& characters,
    std::vector<std::string>* undrawable = nullptr, ToneMeasure measure = ToneMeasure::White);

// Whether fontconfig knows `family` (after the program's own face names are
// mapped to installed ones), in any case. Needs the GUI application.
bool FontFamilyExists(const QString& family);

// Width and height in pixels of `text` (UTF-8) drawn in `font` at 96 dpi:
// the advance of the text and the font's line height. (0, 0) when no font
// can be measured (e.g. Qt's "minimal" platform has none).
std::pair<std::int32_t, std::int32_t> GetTextSize(const QFont& font, std::string_view text);

// The cell the glyphs are measured in for `font`: the extent of "A"
// (GetTextSize), (0, 0) when no font can be measured.
std::pair<std::int32_t, std::int32_t> CellExtent(const QFont& font);

// The two tones of a cell, found in one pass over its pixels.
struct CellTones {
    // 255 x the share of the pixels that are exactly 0xFFFFFF.
    float White = 255.0f;
    // The mean of the pixels' gray levels (GrayLevel without rounding).
    float Mean = 255.0f;
    // How uneven the cell looks from a little way off: the standard
    // deviation of its gray levels after a blur of half its width, the cell
    // repeated on every side as it is in art. 0 for a flat cell.
    float Grain = 0.0f;
};
// All as 32-bit floats. An empty surface gives 255 for both tones (nothing
// drawn means no ink) rather than dividing zero by zero.
CellTones MeasureTones(const RasterSurface& surface);
inline float WhiteShare(const RasterSurface& surface) { return MeasureTones(surface).White; }

// Draws one character (UTF-8) black on the cell's white, from its top-left
// corner, and gives the tones it leaves.
CellTones MeasureGlyph(RasterSurface& cell, std::string_view text);

// Sets the face name, then the size in points.
void SetFont(RasterSurface& target, const QString& name, std::int32_t size);

} // namespace mozarina
