#include "conversion_engine.h"

#include "qt_pixels.h"

#include "platform/cp932.h"
#include "platform/rounding.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace mozarina {

std::pair<std::int32_t, std::int32_t> GetTextSize(const QFont& font, std::string_view text)
{
    // Without a GUI application or with a platform that offers no fonts
    // there is nothing to measure with: the display context "cannot be made".
    if (!QGuiApplication::instance() || QFontDatabase::families().isEmpty())
        return { 0, 0 };
    static const QImage device = MakeSurfaceImage(1, 1, 0xFFFFFF);
    QFontMetrics metrics(font, &device);
    const int cx = metrics.horizontalAdvance(QString::fromUtf8(text.data(), qsizetype(text.size())));
    const int cy = metrics.height();
    if (cx <= 0 || cy <= 0)
        return { 0, 0 };
    return { cx, cy };
}

std::pair<std::int32_t, std::int32_t> CellExtent(const QFont& font) { return GetTextSize(font, "A"); }

namespace {

// Three box blurs, each as wide as makes their sum a Gaussian of sigma w / 2
// (its variance 3 (b^2 - 1) / 12), along rows and then columns of the cell
// tiled, and the standard deviation of what is left. Sliding sums keep it
// to a few passes over the cell whatever its size.
float CellGrain(const QImage& image, int w, int h)
{
    std::vector<double> gray(static_cast<size_t>(w) * h), blurred(static_cast<size_t>(std::max(w, h)));
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            gray[static_cast<size_t>(y * w + x)] = (qRed(row[x]) + qGreen(row[x]) + qBlue(row[x])) / 3.0;
    }
    const double sigma = w / 2.0;
    const int radius = static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    // One pass over the n values from `first`, `step` apart, wrapping around.
    auto box = [&](size_t first, size_t step, int n) {
        double sum = 0;
        for (int k = -radius; k <= radius; ++k)
            sum += gray[first + step * static_cast<size_t>(((k % n) + n) % n)];
        for (int i = 0; i < n; ++i) {
            blurred[static_cast<size_t>(i)] = sum / (2 * radius + 1);
            sum += gray[first + step * static_cast<size_t>((i + radius + 1) % n)]
                - gray[first + step * static_cast<size_t>(((i - radius) % n + n) % n)];
        }
        for (int i = 0; i < n; ++i)
            gray[first + step * static_cast<size_t>(i)] = blurred[static_cast<size_t>(i)];
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y)
            box(static_cast<size_t>(y * w), 1, w);
        for (int x = 0; x < w; ++x)
            box(static_cast<size_t>(x), static_cast<size_t>(w), h);
    }
    double sum = 0, squares = 0;
    for (const double v : gray) {
        sum += v;
        squares += v * v;
    }
    const double n = static_cast<double>(gray.size());
    return static_cast<float>(std::sqrt(std::max(squares / n - (sum / n) * (sum / n), 0.0)));
}

} // namespace

CellTones MeasureTones(const RasterSurface& surface)
{
    const int w = surface.width();
    const int h = surface.height();
    if (w <= 0 || h <= 0)
        return {};
    std::int64_t white = 0;
    std::int64_t channels = 0;
    const QImage& image = surface.image();
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            white += FromQRgb(row[x]) == 0xFFFFFFu;
            channels += qRed(row[x]) + qGreen(row[x]) + qBlue(row[x]);
        }
    }
    const double pixels = static_cast<double>(w) * h;
    return { static_cast<float>(static_cast<double>(white) / pixels * 255.0),
        static_cast<float>(static_cast<double>(channels) / (3.0 * pixels)), CellGrain(image, w, h) };
}

void SetFont(RasterSurface& target, const QString& name, std::int32_t size)
{
    target.setFontName(name);
    target.setFontSize(static_cast<float>(size));
}

void ConversionEngine::ScanGlyphs(RasterSurface& cell)
{
    const auto [cx, cy] = CellExtent(cell.font());
    cell.setSize(cx, cy);
    CellW = cell.width();
    CellH = cell.height();
    cell.setBackColor(0xFFFFFF);
    cell.setForeColor(0x000000);
    for (int code = 0; code <= 30; ++code) {
        GlyphTable[code] = kUnmeasured;
        MeanTable[code] = kUnmeasured;
        GrainTable[code] = 0.0f;
    }
    for (int code = 31; code <= 255; ++code) {
        const CellTones tones = MeasureGlyph(cell, CodeToString(code));
        GlyphTable[code] = tones.White;
        MeanTable[code] = tones.Mean;
        GrainTable[code] = tones.Grain;
    }
    FindGlyphRange();
}

void ConversionEngine::FindGlyphRange()
{
    GlyphMax = -1.0f;
    GlyphMin = 256.0f;
    for (int code = 31; code <= 255; ++code) {
        const float b = GlyphTable[code];
        if (b > GlyphMax)
            GlyphMax = b;
        if (b < GlyphMin)
            GlyphMin = b;
    }
}

CellTones MeasureGlyph(RasterSurface& cell, std::string_view text)
{
    cell.clear();
    cell.drawText(text);
    return MeasureTones(cell);
}

std::int32_t NearestEntry(const float* table, std::size_t size, float lo, float hi, std::int32_t level)
{
    const double low = lo;
    const double high = hi;
    const float target = static_cast<float>(low + (high - low) * (level / 255.0));
    double best = 255.0;
    std::int32_t result = -1;
    for (std::size_t i = 0; i < size; ++i) {
        const double d = std::fabs(static_cast<double>(table[i]) - static_cast<double>(target));
        if (d < best) {
            best = d;
            result = static_cast<std::int32_t>(i);
        }
    }
    return result;
}

std::int32_t ConversionEngine::NearestGlyph(std::int32_t level) const
{
    const std::int32_t code = NearestEntry(GlyphTable.data(), GlyphTable.size(), GlyphMin, GlyphMax, level);
    return code < 0 ? 0 : code;
}

void ConversionEngine::BuildGrayLookup()
{
    for (int level = 0; level <= 255; ++level)
        GrayLookup[level] = NearestGlyph(level);
}

std::int32_t GrayLevel(std::int32_t colour)
{
    const std::int32_t r = std::abs(colour % 256);
    const std::int32_t g = std::abs((colour % 65536) / 256);
    const std::int32_t b = std::abs(colour / 65536);
    // The nearest whole number to the mean; a third never ties.
    return (r + g + b + 1) / 3;
}

std::optional<std::string> ConversionEngine::PictureToText(const RasterSurface& surface) const
{
    return PictureToText(ViewOf(surface.image()));
}

std::optional<std::string> ConversionEngine::PictureToText(const Pixels& image) const
{
    const int w = image.width();
    const int h = image.height();
    if (w <= 0 || h <= 0)
        return std::nullopt;

    // Each level's character, already through the code page; a code that
    // yields no character leaves the row's space in place. Art of millions
    // of characters is made while the user waits, so a row is written as
    // bytes and its pixels are read straight from the image.
    struct Glyph {
        char bytes[4] = {};
        std::size_t size = 0;
    };
    std::array<Glyph, 256> glyphOf;
    for (int level = 0; level <= 255; ++level) {
        const std::string s = CodeToString(GrayLookup[level]);
        Glyph& g = glyphOf[static_cast<std::size_t>(level)];
        if (s.empty() || s.size() > sizeof(g.bytes)) {
            g.bytes[0] = ' ';
            g.size = 1;
        } else {
            std::memcpy(g.bytes, s.data(), s.size());
            g.size = s.size();
        }
    }

    std::string text;
    text.reserve(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(h));
    std::string line(static_cast<size_t>(w) * sizeof(Glyph::bytes), '\0');
    for (int y = 0; y < h; ++y) {
        if (y > 0)
            text += "\r\n";
        const Argb* pixels = image.row(y);
        char* out = line.data();
        for (int x = 0; x < w; ++x) {
            const Glyph& g
                = glyphOf[static_cast<std::uint8_t>(GrayLevel(static_cast<std::int32_t>(FromQRgb(pixels[x]))))];
            std::memcpy(out, g.bytes, sizeof(g.bytes));
            out += g.size;
        }
        text.append(line.data(), static_cast<std::size_t>(out - line.data()));
    }
    return text;
}

std::int64_t RowCount(
    std::int32_t origW, std::int32_t origH, std::int32_t columns, std::int32_t cellW, std::int32_t cellH)
{
    return RowCount(origW, origH, columns, static_cast<double>(cellW), static_cast<double>(cellH));
}

std::int64_t RowCount(std::int32_t origW, std::int32_t origH, std::int32_t columns, double cellW, double cellH)
{
    const double rows = static_cast<double>(origH) / (static_cast<double>(origW) / columns) / (cellH / cellW);
    const float stored = static_cast<float>(rows);
    if (!std::isfinite(stored) || stored <= 0.0f)
        return 0;
    const double whole = RoundHalfEven(stored);
    if (whole > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(whole);
}

QSize ResizedSize(std::int32_t origW, std::int32_t origH, std::int32_t columns, std::int32_t cellW, std::int32_t cellH)
{
    if (columns <= 0)
        return QSize(std::max(columns, 0), 0);
    std::int64_t rows = RowCount(origW, origH, columns, cellW, cellH);
    if (rows * columns > kMaxResizedPixels)
        rows = 0;
    return QSize(columns, static_cast<int>(rows));
}

} // namespace mozarina
