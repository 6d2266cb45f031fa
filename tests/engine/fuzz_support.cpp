#include "fuzz_support.h"

#include "engine/decoding/picture_file.h"
#include "engine/decoding/picture_rows.h"
#include "engine/decoding/qt_readers.h"
#include "engine/qt_pixels.h"

#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace mozarina;

namespace {

constexpr std::int64_t kMostPixelsChecked = std::int64_t(1) << 20;

// BMPs and icons decoded by Qt's readers, as in both programs; installed
// before the fuzzer's first input.
[[maybe_unused]] const bool kQtReadersInstalled = (SetForeignDecoder(DecodeWithQt), true);

[[noreturn]] void Fault(const char* what, int y = -1)
{
    std::fprintf(stderr, "fuzz check failed: %s (row %d)\n", what, y);
    std::abort();
}

} // namespace

QByteArray FuzzBytes(const std::uint8_t* data, std::size_t size, const char* magic)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (magic)
        bytes.replace(0, std::min<qsizetype>(qsizetype(std::strlen(magic)), bytes.size()), magic);
    return bytes;
}

DecodedPicture CheckRowsMatchWhole(const QByteArray& bytes)
{
    OpenedPicture opened = OpenPictureBytes(bytes);
    // A picture decoded whole (BMP, ICO) is already the whole decode: a
    // second one would only hold it twice.
    if (auto* held = opened.Ok() ? dynamic_cast<HeldRows*>(opened.Rows.get()) : nullptr) {
        const Pixels& image = held->Image();
        for (int y = 0; y < image.Height(); ++y)
            for (int x = 0; x < image.Width(); ++x)
                if (qAlpha(held->HeldRow(y)[x]) != 255)
                    Fault("pixel not opaque", y);
        return { image, {} };
    }
    // A picture of many pixels only has its first rows read: decoding it
    // whole three times would take the fuzzer's time from every other input
    // (and its memory is bounded by its declared size, checked on opening).
    if (opened.Ok() && std::int64_t(opened.Rows->Width()) * opened.Rows->Height() > kMostPixelsChecked) {
        std::vector<QRgb> row(static_cast<size_t>(opened.Rows->Width()));
        for (int y = 0; y < std::min(opened.Rows->Height(), 64) && opened.Rows->ReadRow(row.data()); ++y) { }
        return { Pixels(), "not checked" };
    }
    const bool opens = opened.Ok();
    const int orientation = opened.Orientation;
    const int w = opens ? opened.Rows->Width() : 0, h = opens ? opened.Rows->Height() : 0;
    const QSize upright(opened.UprightWidth(), opened.UprightHeight());
    opened = {};
    const DecodedPicture whole = LoadPictureBytes(bytes);
    if (!opens) {
        if (whole.Ok())
            Fault("decoded whole, not opened");
        return whole;
    }
    if (whole.Ok() && (whole.Image.Width() != upright.width() || whole.Image.Height() != upright.height()))
        Fault("whole picture of another size");
    // Rows read one by one from the top, then from a row that depends on
    // the picture after passing over those above, as a further reader does.
    const int skipped = h > 0 ? int(std::uint32_t(qHash(bytes)) % std::uint32_t(h)) : 0;
    std::vector<QRgb> row(static_cast<size_t>(w));
    for (const int first : { 0, skipped }) {
        OpenedPicture reader = OpenPictureBytes(bytes);
        if (!reader.Ok())
            Fault("opened once, not twice");
        bool ok = first == 0 || reader.Rows->SkipRows(first);
        for (int y = first; ok && y < h; ++y) {
            std::fill(row.begin(), row.end(), 0u);
            if (!(ok = reader.Rows->ReadRow(row.data())))
                break;
            for (const QRgb pixel : row)
                if (qAlpha(pixel) != 255)
                    Fault("pixel not opaque", y);
            // Only an upright picture's rows are the whole picture's rows.
            if (whole.Ok() && orientation == 1 && !std::equal(row.begin(), row.end(), whole.Image.Row(y)))
                Fault(first == 0 ? "row differs from the whole picture" : "row differs after a skip", y);
        }
        if (ok != whole.Ok())
            Fault(ok ? "rows read, whole decode failed" : "rows failed, whole decode succeeded");
        if (!ok && reader.Rows->Error().empty())
            Fault("rows failed without a reason");
        if (!ok && first == 0 && reader.Rows->Error() != whole.Error)
            Fault("rows and whole decode fail for different reasons");
    }
    return whole;
}

GlyphSet FuzzEngine()
{
    GlyphSet engine;
    engine.GlyphTable.resize(256);
    for (int code = 0; code < 256; ++code)
        engine.GlyphTable[size_t(code)].White = code < 31 ? kUnmeasured : float((code * 37) % 256);
    engine.CellW = 7;
    engine.CellH = 12;
    engine.FindGlyphRange();
    engine.BuildGrayLookup();
    return engine;
}
