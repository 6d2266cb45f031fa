#pragma once

// Measured glyphs, their lookup and the text written with them; no Qt here,
// so that a run with its glyphs cached needs none.

#include "platform/pixels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mozarina {

// The face the glyphs are measured in and the art is shown in.
inline constexpr char kScanFace[] = "Lucida Console";
// The tone of the desktop program's never-measured codes 0..30: far outside
// 0..255, so the lookup never picks them.
inline constexpr float kUnmeasured = 99999.0f;

// Which of a glyph's two tones stands for it: the white share (the desktop
// program's, and so that of its exact text) or the mean lightness (how light
// the glyph is seen where it is drawn).
enum class ToneMeasure { White, Mean };

// One character that may stand for a gray level, with the tones it leaves in
// its cell and its cell as drawn.
struct Glyph {
    std::string Text; // UTF-8, one character, as the art writes it
    // 255 x the share of pure-white pixels (WhiteShare).
    float White = 255.0f;
    // The mean gray level of the cell as drawn (255 white).
    float Mean = 255.0f;
    // How uneven the cell looks from a little way off (CellTones::Grain).
    float Grain = 0.0f;
    // The gray level (255 white) of each pixel of the cell, row by row,
    // black ink on white; empty for a code that is not measured.
    std::vector<std::uint8_t> Form {};
    // The family and size a symbol is drawn in when not the cell's own font
    // at its size: one that has it, at a size that keeps it to the cell's
    // width. Empty for the cell's font.
    std::string Face {};
    float Points = 0.0f;

    float Tone(ToneMeasure measure) const { return measure == ToneMeasure::Mean ? Mean : White; }
    // A place of the desktop program's table that holds no measure.
    bool Unmeasured() const { return White == kUnmeasured; }
};

// The characters a conversion may choose from, measured in one font and
// cell, and which of them stands for each gray level. The desktop program's
// set is its glyph table: entry N is code N through the code page, codes
// 0..30 unmeasured. A chosen font or list of characters gives another set,
// measured the same way.
struct GlyphSet {
    // The measured table.
    std::vector<Glyph> GlyphTable;
    // The tone the lookup is made by, and its range over the measured glyphs.
    ToneMeasure Measure = ToneMeasure::White;
    float GlyphMin = 256.0f;
    float GlyphMax = -1.0f;
    // Index into GlyphTable per gray level 0 (black) .. 255 (white).
    std::array<std::int32_t, 256> GrayLookup {};
    // The cell: the extent of "A" in the font, in pixels.
    std::int32_t CellW = 0;
    std::int32_t CellH = 0;
    // The family the cell's font is, as the fonts name it (UTF-8).
    std::string Family;

    // Where a glyph's tone lies on the gray scale the levels are stretched
    // over: 0 for the darkest glyph, 255 for the lightest.
    double LevelOf(std::int32_t glyph) const;
    // GlyphMin, GlyphMax := the range of the measured glyphs' tones by
    // Measure.
    void FindGlyphRange();
    // GrayLookup[level] := NearestGlyph(level) for every level, after
    // FindGlyphRange.
    void BuildGrayLookup();
    // The lowest index whose tone lies strictly nearest to the level
    // stretched over GlyphMin..GlyphMax; 0 when none is nearer than 255.
    std::int32_t NearestGlyph(std::int32_t level) const;
    // Whether the measuring found a cell (a font was usable).
    bool Usable() const { return CellW > 0 && CellH > 0; }
};

// The index of the first entry of `table` whose value lies strictly nearest
// to `level` stretched over lo..hi and nearer than 255; -1 when none is.
std::int32_t NearestEntry(const float* table, std::size_t size, float lo, float hi, std::int32_t level);

// How far apart two renderers may draw the same glyph's mean lightness, in
// gray levels: a difference of tone smaller than this is not seen for
// certain. Small cells spread wider, a pixel of anti-aliasing weighing more.
float ToneSpread(std::int32_t cellH);

// Keeps, from the lightest glyph down, only glyphs whose tone by the set's
// measure lies more than `spread` below the one kept before: of those
// within `spread` below the first such, the one of least grain, so that
// the art looks smooth from a little way off. The darkest glyph of all
// takes the place of the last one kept when that is within `spread` of it,
// so the range stays whole. The kept stay in their order (unmeasured codes
// go); the lookup is rebuilt. For the sets the program picks itself: a ramp
// whose tones differ by less than renderers differ draws out of order.
void KeepDistinctTones(GlyphSet& set, float spread);

// Keeps the ramp, from the lightest glyph down, whose steps each lie more
// than `spread` apart and whose darkest glyph lies within `spread` of the
// set's darkest, that draws a picture's tones most faithfully: of all such
// ramps the one with the least error over the range of tones, counting
// both how far a tone lies from its nearest kept glyph and the grain of
// that glyph, the darkest glyph's grain weighing also for the picture's
// darkest parts. The kept stay in their order (unmeasured codes go); the
// lookup is rebuilt.
void KeepSmoothRamp(GlyphSet& set, float spread);

// The candidates a set is measured from, in order.
struct GlyphCandidates {
    std::vector<std::string> Characters; // UTF-8, one character each
    // The desktop program's table: entry N is code N, codes 0..30 kept
    // unmeasured and every other code measured in place as the cell's font
    // draws it, none left out. Otherwise a character the font cannot draw
    // itself is left out (a block or braille symbol is measured in a font
    // that has it), as are repeats and empty entries.
    bool EveryCode = false;
};

// The desktop program's table: codes 0..255 through the code page, a code
// that gives no character written as a space.
GlyphCandidates CodeTableCandidates();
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
// The first character of UTF-8 text; 0 for none or a malformed start.
char32_t FirstCodePoint(const std::string& utf8);
// A character as UTF-8.
std::string Utf8Of(char32_t point);

// The gray level 0..255 of a colour value 0x00BBGGRR taken as a signed
// 32-bit integer: the rounded mean of the three channels. 0xFFFFFFFF (a
// pixel that cannot be read) gives 0, black.
std::int32_t GrayLevel(std::int32_t colour);
// The same for a pixel of a picture; inline, being asked for every pixel
// of a cell.
inline std::int32_t GrayLevel(Argb pixel)
{
    return static_cast<std::int32_t>((ArgbRed(pixel) + ArgbGreen(pixel) + ArgbBlue(pixel) + 1) / 3);
}

// The one text writer: one character per pixel of a shrunk picture,
// GlyphTable[GrayLookup[gray level]] (a space for a glyph with no text),
// UTF-8, handed to `row` a row at a time, top to bottom, with its number.
void WriteTextRows(const Pixels& shrunk, const GlyphSet& glyphs, const std::function<void(int, std::string_view)>& row);
// Its rows joined by CR LF, none after the last row (the desktop program's
// text). nullopt when the picture has no rows or no columns: no text is
// made and the previous text stays.
std::optional<std::string> PictureToText(const Pixels& shrunk, const GlyphSet& glyphs);

// The first value of `object` (FC_FILE, FC_FAMILY) of the font fontconfig
// gives for `pattern` ("monospace", a family), as fontconfig holds it;
// empty when it gives none.
std::string FontconfigMatch(const std::string& pattern, const char* object);

} // namespace mozarina
