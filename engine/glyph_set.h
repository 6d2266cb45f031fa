#pragma once

#include "engine/conversion_engine.h"
#include "platform/raster_surface.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mozarina {

// Which of a glyph's two tones stands for it: the white share (the desktop
// program's, and so that of its exact text) or the mean lightness (how light
// the glyph is seen where it is drawn).
enum class ToneMeasure { White, Mean };

// One character that may stand for a gray level, with the tones it leaves in
// the cell: the whiteness (255 x the share of pure-white pixels, as the glyph
// table holds it) and the mean lightness; and, when it was drawn in this
// process, its cell as drawn.
struct Glyph {
    std::string Text; // UTF-8, one character
    float White = 255.0f;
    float Mean = 255.0f;
    float Grain = 0.0f; // CellTones::Grain
    // The gray level (255 white) of each pixel of the cell, row by row,
    // black ink on white; empty for the glyphs taken from the engine's table.
    std::vector<std::uint8_t> Form {};
    // The family and size a symbol is drawn in when not the cell's own font
    // at its size: one that has it, at a size that keeps it to the cell's
    // width. Empty for the cell's font.
    QString Face {};
    float Points = 0.0f;

    float tone(ToneMeasure measure) const { return measure == ToneMeasure::Mean ? Mean : White; }
};

// The characters a conversion may choose from, measured in one font and
// cell, and which of them stands for each gray level. The desktop
// program's set is the engine's table over codes 31..255; a chosen font or
// a chosen list of characters gives another set, measured the same way.
struct GlyphSet {
    std::vector<Glyph> Glyphs;
    // The tone the lookup is made by, and its range over the glyphs.
    ToneMeasure Measure = ToneMeasure::White;
    float ToneMin = 256.0f;
    float ToneMax = -1.0f;
    // Index into `Glyphs` per gray level 0 (black) .. 255 (white).
    std::array<std::int32_t, 256> Lookup {};
    std::int32_t CellW = 0;
    std::int32_t CellH = 0;

    // Where a glyph's tone lies on the gray scale the levels are stretched
    // over: 0 for the darkest glyph, 255 for the lightest.
    double levelOf(std::int32_t glyph) const;
    // ToneMin, ToneMax and Lookup from the glyphs' tones by Measure, as
    // BuildGrayLookup makes the engine's: ties go to the earlier glyph.
    void buildLookup();
};

// The engine's own characters, codes 31..255. By the white share the text
// written for each level is the one PictureToText writes; by the mean the
// lookup is made anew from the mean lightness.
GlyphSet EngineGlyphs(const ConversionEngine& engine, ToneMeasure measure = ToneMeasure::White);

// How far apart two renderers may draw the same glyph's mean lightness, in
// gray levels: a difference of tone smaller than this is not seen for
// certain. Small cells spread wider, a pixel of anti-aliasing weighing more.
float ToneSpread(std::int32_t cellH);

// Keeps, from the lightest glyph down, only glyphs whose tone by the set's
// measure lies more than `spread` below the one kept before: of those
// within `spread` below the first such, the one of least grain, so that
// the art looks smooth from a little way off. The darkest glyph of all
// takes the place of the last one kept when that is within `spread` of it,
// so the range stays whole. The kept stay in their order; the lookup is
// rebuilt. For the sets the program picks itself: a ramp whose tones
// differ by less than renderers differ draws out of order.
void KeepDistinctTones(GlyphSet& set, float spread);

// Keeps the ramp, from the lightest glyph down, whose steps each lie more
// than `spread` apart and whose darkest glyph lies within `spread` of the
// set's darkest, that draws a picture's tones most faithfully: of all such
// ramps the one with the least error over the range of tones, counting
// both how far a tone lies from its nearest kept glyph and the grain of
// that glyph, the darkest glyph's grain weighing also for the picture's
// darkest parts. The kept stay in their order; the lookup is rebuilt.
void KeepSmoothRamp(GlyphSet& set, float spread);

// Every character of `candidates` (UTF-8 strings, one character each) the
// cell's font can draw itself (a block or braille symbol also when the
// family fontconfig gives for "monospace" or a font Qt falls back to draws
// it; then measured in that font, at a smaller size where it would be drawn
// wider than the cell), in the order given and without repeats,
// measured in the cell shaped as the glyph scan shapes it; the lookup is
// made by `measure` as BuildGrayLookup makes it, ties going to the earlier
// character.
// Those the font cannot draw (it would borrow another font's glyph) are
// left out and listed in `undrawable` when it is given. No glyph at all
// (or no font to measure with) gives an empty set.
GlyphSet MeasureGlyphs(RasterSurface& cell, const std::vector<std::string>& candidates,
    std::vector<std::string>* undrawable = nullptr, ToneMeasure measure = ToneMeasure::White);

// The characters the desktop program measures: codes 31..255 through the
// code page, those that give no character left out.
std::vector<std::string> CodePageCharacters();
// The printable ASCII characters 32..126.
std::vector<std::string> AsciiCharacters();
// The half-width katakana and signs of the code page (its codes 161..223).
std::vector<std::string> KanaCharacters();
// The space, the full block, the half blocks and the quadrants.
std::vector<std::string> BlockCharacters();
// The 256 braille patterns U+2800..U+28FF, two by four dots a cell.
std::vector<std::string> BrailleCharacters();
// Whether a character is one of the block or braille symbols, which may be
// drawn from a fallback font.
bool IsSymbol(char32_t point);
// The first character of UTF-8 text; 0 for none.
char32_t FirstCodePoint(const std::string& utf8);

// Whether fontconfig knows `family` (after the program's own face names are mapped to
// installed ones), in any case. Needs the GUI application.
bool FontFamilyExists(const QString& family);

// The first value of `object` (FC_FILE, FC_FAMILY) of the font fontconfig
// gives for `pattern` ("monospace", a family), as fontconfig holds it;
// empty when it gives none. Needs no GUI application.
QByteArray FontconfigMatch(const QByteArray& pattern, const char* object);

// The family fontconfig gives for "monospace" (a terminal's likely font, and
// where symbols the face lacks are taken from first); empty when it gives
// none.
QString MonospaceFamily();

} // namespace mozarina
