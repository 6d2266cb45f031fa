// libFuzzer target over the walk of run-length BMPs: every input is made
// one (its signature, header size, depth and compression set from its own
// bytes, its sides cut to 12 bits), then opened as the programs open it. Whatever the runs do, the
// picture is refused or decoded to its declared size, each pixel a colour
// of its palette or black, and its rows read alike one by one and whole.
#include "fuzz_support.h"

#include <QSet>
#include <QtEndian>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace mozarina;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 54)
        return 0;
    QByteArray bytes = FuzzBytes(data, size, "BM");
    char* head = bytes.data();
    if (qFromLittleEndian<quint32>(head + 14) < 40)
        qToLittleEndian<quint32>(40, head + 14);
    // Sides of up to 4095 pixels, the height's sign kept: the walk's bounds
    // are the same at any size, and a huge picture only takes the fuzzer's
    // time filling it.
    qToLittleEndian<qint32>(qFromLittleEndian<qint32>(head + 18) & 0xFFF, head + 18);
    const qint32 declared = qFromLittleEndian<qint32>(head + 22);
    qToLittleEndian<qint32>(declared < 0 ? -(declared & 0xFFF) : declared & 0xFFF, head + 22);
    const bool four = head[28] & 1;
    qToLittleEndian<quint16>(four ? 4 : 8, head + 28);
    qToLittleEndian<quint32>(four ? 2 : 1, head + 30);
    const DecodedPicture whole = CheckRowsMatchWhole(bytes);
    if (!whole.Ok())
        return 0;
    const qint32 height = qFromLittleEndian<qint32>(head + 22);
    if (whole.Image.Width() != qFromLittleEndian<qint32>(head + 18)
        || std::int64_t(whole.Image.Height()) != (height < 0 ? -std::int64_t(height) : height)) {
        std::fprintf(stderr, "fuzz check failed: decoded to another size\n");
        std::abort();
    }
    // Colours looked up for pictures of up to 1 Mpixel, so that the fuzzer
    // keeps its pace.
    if (std::int64_t(whole.Image.Width()) * whole.Image.Height() > (std::int64_t(1) << 20))
        return 0;
    // The palette as the header places it, black past its end.
    QSet<QRgb> colours { qRgb(0, 0, 0) };
    const std::int64_t paletteAt = 14 + qFromLittleEndian<quint32>(head + 14);
    for (qsizetype at = qsizetype(paletteAt); at + 3 < bytes.size() && at < paletteAt + 4 * (four ? 16 : 256); at += 4)
        colours.insert(qRgb(quint8(bytes[at + 2]), quint8(bytes[at + 1]), quint8(bytes[at])));
    for (int y = 0; y < whole.Image.Height(); ++y) {
        const QRgb* line = whole.Image.Row(y);
        for (int x = 0; x < whole.Image.Width(); ++x)
            if (!colours.contains(line[x])) {
                std::fprintf(stderr, "fuzz check failed: pixel (%d, %d) %08x in no palette entry\n", x, y, line[x]);
                std::abort();
            }
    }
    return 0;
}
