#pragma once

#include "platform/pixels.h"
#include "platform/raster_surface.h"

#include <QFont>
#include <QSize>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mozarina {

// The face the glyphs are measured in and the art is shown in.
inline constexpr char kScanFace[] = "Lucida Console";
// What the never-measured codes 0..30 hold: far outside 0..255, so the
// lookup never picks them.
inline constexpr float kUnmeasured = 99999.0f;
// The program's own defaults for the width in characters and the font size.
inline constexpr std::int32_t kDefaultColumns = 128;
inline constexpr std::int32_t kDefaultFontSize = 5;

// The measured state of the engine: how white each character code leaves
// its cell, the range found, which code stands for each gray level, and the
// pixel size of the cell. Measured once per process; read by every
// conversion.
class ConversionEngine {
public:
    // Brightness per character code: 255 x the share of pure-white pixels
    // the code leaves in the cell. Codes 0..30 hold kUnmeasured.
    std::array<float, 256> GlyphTable {};
    // Mean lightness per character code: the mean gray level of the cell as
    // the code draws it (255 white), the tone the eye sees. Codes 0..30 hold
    // kUnmeasured.
    std::array<float, 256> MeanTable {};
    // Grain per character code (CellTones::Grain); codes 0..30 hold 0.
    std::array<float, 256> GrainTable {};
    // The range of GlyphTable over the measured codes 31..255.
    float GlyphMin = 256.0f;
    float GlyphMax = -1.0f;
    // Character code per gray level 0 (black) .. 255 (white).
    std::array<std::int32_t, 256> GrayLookup {};
    // The cell: the extent of "A" in the scan font, in pixels.
    std::int32_t CellW = 0;
    std::int32_t CellH = 0;

    // Shapes `cell` (whose font the caller has set) to the extent of "A",
    // white on black text, and measures codes 31..255 in it. When no font
    // can be measured the extent is (0, 0): the cell stays empty, every
    // measured code counts as white (255), and usable() is false.
    void ScanGlyphs(RasterSurface& cell);
    // GlyphMin, GlyphMax := the range of GlyphTable over codes 31..255.
    void FindGlyphRange();
    // GrayLookup[level] := NearestGlyph(level) for every level.
    void BuildGrayLookup();
    // The lowest code whose brightness lies strictly nearest to the level
    // stretched over GlyphMin..GlyphMax; 0 when none is nearer than 255.
    std::int32_t NearestGlyph(std::int32_t level) const;
    // One character per pixel, rows top to bottom joined by "\r\n", none
    // after the last row; UTF-8. nullopt when the surface has no rows or no
    // columns: no text is made and the previous text stays.
    std::optional<std::string> PictureToText(const RasterSurface& surface) const;
    // The same for a picture's pixels.
    std::optional<std::string> PictureToText(const Pixels& image) const;

    // Whether the scan found a cell to measure in (a font was usable).
    bool usable() const { return CellW > 0 && CellH > 0; }
};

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

// The index of the first entry of `table` whose value lies strictly nearest
// to `level` stretched over lo..hi and nearer than 255; -1 when none is.
std::int32_t NearestEntry(const float* table, std::size_t size, float lo, float hi, std::int32_t level);

// Sets the face name, then the size in points.
void SetFont(RasterSurface& target, const QString& name, std::int32_t size);

// The gray level 0..255 of a colour value 0x00BBGGRR taken as a signed
// 32-bit integer: the rounded mean of the three channels. 0xFFFFFFFF (a
// pixel that cannot be read) gives 0, black.
std::int32_t GrayLevel(std::int32_t colour);

// The number of rows a picture of origW x origH pixels takes at `columns`
// characters in a cell of cellW x cellH pixels: origH / (origW / columns) /
// (cellH / cellW) in double precision, stored as a 32-bit float, then made
// whole pixels by rounding to nearest, ties to even. 0 when the sizes give
// no finite positive count.
std::int64_t RowCount(
    std::int32_t origW, std::int32_t origH, std::int32_t columns, std::int32_t cellW, std::int32_t cellH);
// The same for a cell of any proportions (a terminal's, a ratio given).
std::int64_t RowCount(std::int32_t origW, std::int32_t origH, std::int32_t columns, double cellW, double cellH);

// The most pixels a shrunk picture may have (one character each): a very
// tall, thin picture would otherwise ask for gigabytes of text.
inline constexpr std::int64_t kMaxResizedPixels = std::int64_t(1) << 26;

// The size the shrunk picture takes: `columns` wide, RowCount(...) high;
// 0 rows when there are no columns or the count exceeds kMaxResizedPixels.
QSize ResizedSize(std::int32_t origW, std::int32_t origH, std::int32_t columns, std::int32_t cellW, std::int32_t cellH);

} // namespace mozarina
