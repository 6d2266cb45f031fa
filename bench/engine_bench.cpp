// The conversion's cost on a big picture: the stretch copy into the art's
// size plus the text, threaded and on one core; decoding a big JPEG; the
// start-up scan.
//
//   build/bench/engine_bench [--benchmark_filter=...]
// MOZARINA_BENCH_PICTURE=FILE uses that picture instead of a made-up one.

#include "engine/cell_choice.h"
#include "engine/conversion_engine.h"
#include "engine/decoding/jpeg_row_starts.h"
#include "engine/decoding/picture_file.h"
#include "engine/decoding/qt_readers.h"
#include "engine/glyph_cache.h"
#include "engine/picture_conversion.h"
#include "engine/qt_pixels.h"
#include "platform/stretch_copy.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <vector>

namespace mozarina {
namespace {

constexpr int kColumns = 300;

// A gradient with noise, so neither the decoder's nor the shrinker's work
// is trivial.
QImage MadeUpPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    std::mt19937 random(5);
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int noise = int(random() & 63);
            row[x] = qRgb((x * 255 / w + noise) & 255, (y * 255 / h + noise) & 255, (noise * 4) & 255);
        }
    }
    return image;
}

const RasterSurface& Original(int w, int h)
{
    static std::map<std::pair<int, int>, RasterSurface> pictures;
    auto [it, added] = pictures.try_emplace({ w, h });
    if (added) {
        const QByteArray file = qgetenv("MOZARINA_BENCH_PICTURE");
        DecodedPicture decoded;
        if (!file.isEmpty() && w == 5120)
            decoded = LoadPictureFile(QString::fromLocal8Bit(file));
        it->second.SetPicture(decoded.Ok() ? ToQImage(decoded.Image) : MadeUpPicture(w, h));
    }
    return it->second;
}

struct ScannedCell {
    RasterSurface Cell;
    GlyphSet Glyphs;
    ScannedCell()
    {
        SetFont(Cell, kScanFace, kDefaultFontSize);
        Glyphs = ScanGlyphs(Cell);
    }
};

const ScannedCell& Scanned()
{
    static const ScannedCell e;
    return e;
}

// Stretch copy (threads over row bands) plus the text, as a conversion runs.
void BM_ConvertPicture(benchmark::State& state)
{
    const int w = int(state.range(0)), h = w * 9 / 16;
    const RasterSurface& original = Original(w, h);
    const ScannedCell& e = Scanned();
    RasterSurface resized;
    std::string text;
    for (auto _ : state) {
        ConvertIntoSurfaces(e.Glyphs, original, e.Cell, resized, kColumns, text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetComplexityN(std::int64_t(w) * h);
    state.counters["rows"] = resized.Height();
}
BENCHMARK(BM_ConvertPicture)
    ->Arg(1280)
    ->Arg(2560)
    ->Arg(5120)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

// The same shrinking on one core: one band fed every row, then the text.
void BM_ConvertPictureOneCore(benchmark::State& state)
{
    const int w = int(state.range(0)), h = w * 9 / 16;
    const RasterSurface& original = Original(w, h);
    const ScannedCell& e = Scanned();
    const QSize size = ResizedSize(w, h, kColumns, e.Cell.Width(), e.Cell.Height());
    RasterSurface resized(size.width(), size.height());
    for (auto _ : state) {
        StretchRows rows(w, h, size.width(), size.height());
        for (int y = 0; y < h; ++y)
            rows.AddRow(
                reinterpret_cast<const QRgb*>(original.Image().constScanLine(y)), [&](int row, const QRgb* pixels) {
                    std::copy_n(pixels, size.width(), reinterpret_cast<QRgb*>(resized.Image().scanLine(row)));
                });
        std::optional<std::string> text = PictureToText(ViewOf(resized.Image()), e.Glyphs);
        benchmark::DoNotOptimize(text->data());
    }
    state.SetComplexityN(std::int64_t(w) * h);
}
BENCHMARK(BM_ConvertPictureOneCore)
    ->Arg(1280)
    ->Arg(2560)
    ->Arg(5120)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The shrink of one small photo as a batch runs it, rows fed one by one:
// 640 x 480 into 100 x 43, most rows piled, about one in eleven straddling
// two rows of the shrunk picture.
void BM_ShrinkSmallPhoto(benchmark::State& state)
{
    const int w = 640, h = 480, dw = 100, dh = 43;
    const RasterSurface& original = Original(w, h);
    std::vector<Argb> shrunk(size_t(dw) * dh);
    for (auto _ : state) {
        StretchRows rows(w, h, dw, dh);
        for (int y = 0; y < h; ++y)
            rows.AddRow(reinterpret_cast<const Argb*>(original.Image().constScanLine(y)),
                [&](int row, const Argb* pixels) { std::copy_n(pixels, dw, shrunk.data() + size_t(row) * dw); });
        benchmark::DoNotOptimize(shrunk.data());
    }
}
BENCHMARK(BM_ShrinkSmallPhoto)->Unit(benchmark::kMicrosecond);

// Decoding a real picture whole, as the desktop program opens one:
// MOZARINA_BENCH_PICTURE or a 5120 x 2880 wallpaper from Debian's
// plasma-workspace-wallpapers.
// MOZARINA_BENCH_PICTURE or the wallpaper; empty (the benchmark skipped)
// when there is neither.
QString RealPicture(benchmark::State& state)
{
    QString file = qEnvironmentVariable("MOZARINA_BENCH_PICTURE");
    if (file.isEmpty())
        file = QStringLiteral("/usr/share/wallpapers/SafeLanding/contents/images/5120x2880.jpg");
    if (QFileInfo::exists(file))
        return file;
    state.SkipWithError("no picture to decode (set MOZARINA_BENCH_PICTURE)");
    return {};
}

void BM_LoadPictureFile(benchmark::State& state)
{
    const QString file = RealPicture(state);
    if (file.isEmpty())
        return;
    for (auto _ : state) {
        DecodedPicture decoded = LoadPictureFile(file);
        benchmark::DoNotOptimize(decoded.Image.Row(0));
    }
}
BENCHMARK(BM_LoadPictureFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// What passing over a JPEG's rows costs beside reading them, the figures
// the readers' bands are planned by: arg 0 reads every row, arg 1 passes
// over all but the last, arg 2 finds where the last MCU row starts on one
// thread as readers that find their starts together do (against arg 1:
// kRowStartsOfPassCost). MOZARINA_BENCH_PICTURE or the wallpaper.
void BM_JpegRowsReadOrPassedOver(benchmark::State& state)
{
    const QString file = RealPicture(state);
    if (file.isEmpty())
        return;
    if (state.range(0) == 2) {
        std::string error;
        const auto bytes = PictureBytes::OpenFile(file.toStdString(), error);
        const std::optional<JpegScanLayout> layout = bytes ? ReadJpegScanLayout(*bytes) : std::nullopt;
        if (!layout) {
            state.SkipWithError("not a JPEG of one scan without restart markers");
            return;
        }
        for (auto _ : state) {
            JpegRowStarts starts(bytes, *layout, 1);
            benchmark::DoNotOptimize(starts.Find(layout->McuRows - 1));
        }
        return;
    }
    const bool passOver = state.range(0) == 1;
    double estimate = 0;
    for (auto _ : state) {
        OpenedPicture opened = OpenPictureFile(file);
        RowSource& rows = *opened.Rows;
        estimate = rows.PassCost();
        std::vector<QRgb> line(size_t(rows.Width()));
        if (passOver) {
            rows.SkipRows(rows.Height() - 1);
            rows.ReadRow(line.data());
        } else {
            for (int y = 0; y < rows.Height(); ++y)
                rows.ReadRow(line.data());
        }
        benchmark::DoNotOptimize(line.data());
    }
    state.counters["estimate"] = estimate;
}
BENCHMARK(BM_JpegRowsReadOrPassedOver)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Choosing the cells of 300 columns of the 5120 x 2880 picture shrunk to
// its cells' pixels (IPAGothic 5 pt, the code page's characters), by tone
// and by shape, on one thread and on every core.
void BM_ChooseCells(benchmark::State& state)
{
    static const GlyphSet glyphs = [] {
        RasterSurface cell;
        SetFont(cell, kScanFace, kDefaultFontSize);
        return MeasureGlyphs(cell, CodePageCharacters());
    }();
    const bool shape = state.range(0) != 0;
    const int threads = int(state.range(1));
    const RasterSurface& original = Original(5120, 2880);
    const QSize cells = ResizedSize(5120, 2880, kColumns, glyphs.CellW, glyphs.CellH);
    const Pixels picture = ViewOf(
        original.Image().scaled(shape ? QSize(cells.width() * glyphs.CellW, cells.height() * glyphs.CellH) : cells,
            Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    CellStyle style;
    style.Match = shape ? Matching::Shape : Matching::Tone;
    const CellChooser chooser(glyphs, style, threads);
    for (auto _ : state) {
        std::int64_t sum = 0;
        chooser.Choose(picture, [&](int, const ArtCell* row) { sum += row[0].Glyph; });
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ChooseCells)
    ->Args({ 0, 1 })
    ->Args({ 1, 1 })
    ->Args({ 1, 0 })
    ->ArgNames({ "shape", "threads" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the desktop program does once at start-up.
void BM_ScanGlyphsAndLookup(benchmark::State& state)
{
    for (auto _ : state) {
        RasterSurface cell;
        SetFont(cell, kScanFace, int(state.range(0)));
        GlyphSet glyphs = ScanGlyphs(cell);
        glyphs.BuildGrayLookup();
        benchmark::DoNotOptimize(glyphs.GrayLookup.data());
    }
}
BENCHMARK(BM_ScanGlyphsAndLookup)->Arg(5)->Arg(12)->Unit(benchmark::kMillisecond);

// What a start with the table cached costs instead: the entry read, its key
// checked (fontconfig's match of the face, a few stat calls) and the lookup
// built. In a cache folder of its own.
void BM_CachedGlyphs(benchmark::State& state)
{
    const int points = int(state.range(0));
    char folder[] = "/tmp/mozarina-bench-cache-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", folder);
    RasterSurface cell;
    SetFont(cell, kScanFace, points);
    ScanAndKeepGlyphs(cell, points);
    for (auto _ : state) {
        std::optional<GlyphSet> set = CachedGlyphs(kScanFace, points);
        if (!set) {
            state.SkipWithError("not cached");
            break;
        }
        benchmark::DoNotOptimize(set->GrayLookup.data());
    }
    qputenv("XDG_CACHE_HOME", saved);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CachedGlyphs)->Arg(5)->Arg(12)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace mozarina

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    mozarina::SetForeignDecoder(mozarina::DecodeWithQt);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
