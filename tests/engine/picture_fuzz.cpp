// libFuzzer target over the picture opener, every format: whatever the
// bytes, opening, reading every row, the whole-picture decode and a
// conversion end without a crash, and the rows read one by one are the
// pixels the whole decode gives.
#include "fuzz_support.h"

#include "engine/decoding/picture_file.h"
#include "engine/picture_conversion.h"
#include "engine/qt_pixels.h"

#include <cstdint>

using namespace mozarina;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    (void)CheckRowsMatchWhole(bytes);
    static const GlyphSet engine = FuzzEngine();
    // Converted up to 16 Mpixel: beyond, the shrink only takes the fuzzer's
    // time from other inputs.
    OpenedPicture opened = OpenPictureBytes(bytes);
    if (opened.Ok() && std::int64_t(opened.Rows->Width()) * opened.Rows->Height() <= (std::int64_t(1) << 24))
        (void)ConvertPicture(std::move(opened), 40, engine.CellW, engine.CellH, engine);
    return 0;
}
