#include "glyph_scan.h"

#include "engine/glyph_cache.h"
#include "engine/glyph_measuring.h"
#include "platform/fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <optional>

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
    const int w = surface.Width();
    const int h = surface.Height();
    if (w <= 0 || h <= 0)
        return {};
    std::int64_t white = 0;
    std::int64_t channels = 0;
    const QImage& image = surface.Image();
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
    target.SetFontName(name);
    target.SetFontSize(static_cast<float>(size));
}

CellTones MeasureGlyph(RasterSurface& cell, std::string_view text)
{
    cell.Clear();
    cell.DrawText(text);
    return MeasureTones(cell);
}

namespace {

// The font Qt draws the character in, itself or one it falls back to;
// none for a character no font has (laid out as glyph 0).
std::optional<QRawFont> FontDrawing(const QFont& font, char32_t point)
{
    QTextLayout layout(QString::fromUcs4(&point, 1), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::optional<QRawFont> drawing;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (const quint32 index : run.glyphIndexes()) {
            if (index == 0)
                return std::nullopt;
            drawing = run.rawFont();
        }
    return drawing;
}

// The character's advance in ems of the font.
double AdvanceOf(const QRawFont& font, char32_t point)
{
    const QList<quint32> indexes = font.glyphIndexesForString(QString::fromUcs4(&point, 1));
    const QList<QPointF> advances = font.advancesForGlyphIndexes(indexes, QRawFont::UseDesignMetrics);
    return advances.isEmpty() || font.pixelSize() <= 0 ? 0.0 : advances.front().x() / font.pixelSize();
}

// The family and size a symbol the cell's font lacks, or draws wider than
// the cell, is drawn in so that it stays inside one cell: the cell's font,
// else the "monospace" family, else the font Qt falls back to, at the
// cell's size or, where that draws it wider, at the size (in twentieths of
// a point, rounded down) whose advance is the cell's width. An art whose symbols overflowed their cells would
// neither look as measured nor keep its width.
std::optional<std::pair<QString, float>> SymbolFace(
    const RasterSurface& cell, const QRawFont& own, const QRawFont& mono, char32_t point)
{
    const float points = cell.FontSize();
    std::optional<QRawFont> drawing;
    if (own.supportsCharacter(static_cast<uint>(point)))
        drawing = own;
    else if (mono.isValid() && mono.supportsCharacter(static_cast<uint>(point)))
        drawing = mono;
    if (!drawing)
        drawing = FontDrawing(cell.Font(), point);
    if (!drawing)
        return std::nullopt;
    // Pixels at the cell's 96 dpi; half a pixel over the cell is rounding.
    const double limit = cell.Width() + 0.5;
    const QString family = drawing->familyName();
    const double ems = AdvanceOf(*drawing, point);
    float size = points;
    if (ems * points * 96 / 72 > limit)
        size = std::floor(static_cast<float>(cell.Width() / (ems * 96 / 72)) * 20.0f) / 20.0f;
    return std::pair { family, size };
}

// The cell as drawn, one gray level a pixel.
void ReadForm(const RasterSurface& cell, Glyph& glyph)
{
    const QImage& image = cell.Image();
    if (image.isNull())
        return;
    glyph.Form.resize(size_t(image.width()) * size_t(image.height()));
    size_t i = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            glyph.Form[i++] = static_cast<std::uint8_t>(GrayLevel(static_cast<std::int32_t>(FromQRgb(row[x]))));
    }
}

} // namespace

GlyphSet MeasureGlyphs(
    RasterSurface& cell, const GlyphCandidates& candidates, std::vector<std::string>* undrawable, ToneMeasure measure)
{
    GlyphSet set;
    set.Measure = measure;
    const auto [cx, cy] = CellExtent(cell.Font());
    // The desktop program measures its table even in an empty cell: every
    // code white, the lookup still whole.
    if ((cx <= 0 || cy <= 0) && !candidates.EveryCode)
        return set;
    cell.SetSize(cx, cy);
    cell.SetBackColor(0xFFFFFF);
    cell.SetForeColor(0x000000);
    set.CellW = cell.Width();
    set.CellH = cell.Height();
    set.Family = cell.FontName().toStdString();

    // Qt draws a character its font lacks from another font; the art
    // would then hold glyphs measured in a face it is not shown in.
    const QRawFont font = QRawFont::fromFont(cell.Font());
    std::optional<QRawFont> mono; // looked up at the first symbol
    std::vector<std::string> seen;
    for (const std::string& c : candidates.Characters) {
        if (candidates.EveryCode && set.GlyphTable.size() <= 30) {
            set.GlyphTable.push_back({ c, kUnmeasured, kUnmeasured, 0.0f });
            continue;
        }
        std::optional<std::pair<QString, float>> face;
        if (!candidates.EveryCode) {
            if (c.empty() || std::find(seen.begin(), seen.end(), c) != seen.end())
                continue;
            seen.push_back(c);
            const char32_t point = FirstCodePoint(c);
            if (IsSymbol(point)) {
                if (!mono) {
                    const QString family = QString::fromStdString(MonospaceFamily());
                    mono = family.isEmpty() ? QRawFont() : QRawFont::fromFont(MakeFont(family, cell.FontSize()));
                }
                face = SymbolFace(cell, font, *mono, point);
                if (face && face->first == cell.FontName() && face->second == cell.FontSize())
                    face.reset();
                else if (!face) {
                    if (undrawable)
                        undrawable->push_back(c);
                    continue;
                }
            } else if (point != U' ' && !font.supportsCharacter(static_cast<uint>(point))) {
                if (undrawable)
                    undrawable->push_back(c);
                continue;
            }
        }
        const QString cellFace = cell.FontName();
        const float cellPoints = cell.FontSize();
        if (face) {
            cell.SetFontName(face->first);
            cell.SetFontSize(face->second);
        }
        const CellTones tones = MeasureGlyph(cell, c);
        set.GlyphTable.push_back({ c, tones.White, tones.Mean, tones.Grain });
        ReadForm(cell, set.GlyphTable.back());
        if (face) {
            set.GlyphTable.back().Face = cell.FontName().toStdString();
            set.GlyphTable.back().Points = face->second;
            cell.SetFontName(cellFace);
            cell.SetFontSize(cellPoints);
        }
    }
    set.FindGlyphRange();
    set.BuildGrayLookup();
    return set;
}

GlyphSet MeasureGlyphs(RasterSurface& cell, const std::vector<std::string>& characters,
    std::vector<std::string>* undrawable, ToneMeasure measure)
{
    return MeasureGlyphs(cell, GlyphCandidates { characters, false }, undrawable, measure);
}

GlyphSet ScanGlyphs(RasterSurface& cell) { return MeasureGlyphs(cell, CodeTableCandidates()); }

GlyphSet ScanAndKeepGlyphs(RasterSurface& cell, std::int32_t points)
{
    GlyphSet set = ScanGlyphs(cell);
    CacheGlyphs(kScanFace, points, set);
    return set;
}

bool FontFamilyExists(const QString& family)
{
    if (!QGuiApplication::instance())
        return false;
    const QString mapped = MapFace(family);
    const QStringList families = QFontDatabase::families();
    return std::any_of(families.begin(), families.end(),
        [&](const QString& f) { return f.compare(mapped, Qt::CaseInsensitive) == 0; });
}

namespace {

// The GUI application the functions below measure with, made at the first
// that needs one and kept for the process.
void NeedApplication()
{
    if (QGuiApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "mozarina";
    static char* argv[] = { name, nullptr };
    static QGuiApplication application(argc, argv);
}

GlyphSet MeasureTable(const char* face, float points)
{
    NeedApplication();
    RasterSurface cell;
    cell.SetFontName(QString::fromUtf8(face));
    cell.SetFontSize(points);
    return ScanGlyphs(cell);
}

MeasuredGlyphs MeasureCandidates(const GlyphRequest& request)
{
    NeedApplication();
    RasterSurface cell;
    cell.SetFontName(QString::fromStdString(request.Face));
    cell.SetFontSize(request.Points);
    MeasuredGlyphs measured;
    measured.Set = MeasureGlyphs(cell, request.Candidates, &measured.Undrawable, request.Measure);
    return measured;
}

bool FamilyExists(const char* family)
{
    NeedApplication();
    return FontFamilyExists(QString::fromUtf8(family));
}

CellSize CellOf(const char* face, float points)
{
    NeedApplication();
    RasterSurface cell;
    cell.SetFontName(QString::fromUtf8(face));
    cell.SetFontSize(points);
    const auto [width, height] = CellExtent(cell.Font());
    return { width, height };
}

const char* PlatformName()
{
    NeedApplication();
    static const std::string name = QGuiApplication::platformName().toStdString();
    return name.c_str();
}

} // namespace

extern "C" const GlyphMeasuring* mozarina_glyph_measuring()
{
    static const GlyphMeasuring functions { MeasureTable, MeasureCandidates, FamilyExists, CellOf, PlatformName };
    return &functions;
}

} // namespace mozarina
