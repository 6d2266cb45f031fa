// libFuzzer target over GIF decoding to rows (the first frame, interlaced
// or not, placed on its screen): the rows equal the whole-picture decode,
// and inside the frame they equal giflib's decode of the frame into memory.
#include "fuzz_support.h"

#include "engine/decoding/picture_file.h"

#include <QtGui/qrgb.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gif_lib.h>
#include <vector>

using namespace mozarina;

namespace {

struct Memory {
    const QByteArray* bytes;
    qsizetype at = 0;
};

int ReadMemory(GifFileType* gif, GifByteType* into, int size)
{
    auto* memory = static_cast<Memory*>(gif->UserData);
    const qsizetype n = std::min<qsizetype>(size, memory->bytes->size() - memory->at);
    std::memcpy(into, memory->bytes->constData() + memory->at, size_t(n));
    memory->at += n;
    return int(n);
}

// The first frame by giflib's decode into memory, its rows put in place
// here as giflib's own DGifSlurp does, each pixel compared with the row the
// program gives at its place on the screen. Frames of more than 4 Mpixel are
// left out.
void CheckFrame(const QByteArray& bytes, const Pixels& whole)
{
    Memory memory { &bytes };
    int error = 0;
    GifFileType* gif = DGifOpen(&memory, ReadMemory, &error);
    if (!gif)
        return;
    int transparent = NO_TRANSPARENT_COLOR;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    while (DGifGetRecordType(gif, &type) == GIF_OK && type == EXTENSION_RECORD_TYPE) {
        int function = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &function, &block) != GIF_OK)
            break;
        // A control block longer than its 4 bytes is read for its first
        // four, as the program reads it (giflib's DGifExtensionToGCB takes
        // exactly 4).
        if (function == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
            GraphicsControlBlock gcb {};
            if (DGifExtensionToGCB(4, block + 1, &gcb) == GIF_OK)
                transparent = gcb.TransparentColor;
        }
        while (block && DGifGetExtensionNext(gif, &block) == GIF_OK) { }
    }
    std::vector<GifPixelType> pixels;
    const GifImageDesc& d = gif->Image;
    bool ok = type == IMAGE_DESC_RECORD_TYPE && DGifGetImageDesc(gif) == GIF_OK && d.Width > 0 && d.Height > 0
        && std::int64_t(d.Width) * d.Height <= (std::int64_t(1) << 22);
    if (ok) {
        pixels.resize(size_t(d.Width) * size_t(d.Height));
        static constexpr int kOffset[] = { 0, 4, 2, 1 }, kJump[] = { 8, 8, 4, 2 };
        for (int pass = 0; ok && pass < (d.Interlace ? 4 : 1); ++pass)
            for (int y = d.Interlace ? kOffset[pass] : 0; ok && y < d.Height; y += d.Interlace ? kJump[pass] : 1)
                ok = DGifGetLine(gif, pixels.data() + size_t(y) * size_t(d.Width), d.Width) == GIF_OK;
    }
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    for (int y = 0; ok && y < d.Height && d.Top + y < whole.Height(); ++y) {
        const QRgb* line = whole.Row(d.Top + y);
        for (int x = 0; x < d.Width && d.Left + x < whole.Width(); ++x) {
            const int index = pixels[size_t(y) * size_t(d.Width) + size_t(x)];
            QRgb expected = qRgb(255, 255, 255);
            if (index != transparent && map && index < map->ColorCount)
                expected = qRgb(map->Colors[index].Red, map->Colors[index].Green, map->Colors[index].Blue);
            if (line[d.Left + x] != expected) {
                std::fprintf(stderr, "fuzz check failed: frame pixel (%d, %d) %08x, giflib %08x\n", x, y,
                    line[d.Left + x], expected);
                std::abort();
            }
        }
    }
    DGifCloseFile(gif, &error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size, "GIF8");
    if (const DecodedPicture whole = CheckRowsMatchWhole(bytes); whole.Ok())
        CheckFrame(bytes, whole.Image);
    return 0;
}
