// A picture's format by its first bytes, the size limit and the reasons for refusing.
#include "picture_format.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace mozarina {

PictureKind KindOf(const QByteArray& head)
{
    auto starts = [&](const char* magic, int n) {
        return head.size() >= n && std::memcmp(head.constData(), magic, size_t(n)) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3))
        return PictureKind::Jpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return PictureKind::Png;
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return PictureKind::Gif;
    if (starts("BM", 2))
        return PictureKind::Bmp;
    if (starts("\0\0\1\0", 4))
        return PictureKind::Ico;
    return PictureKind::None;
}

// Divided rather than multiplied: two declared sizes near 2^31 would
// overflow the product.
bool FitsDecoded(std::int64_t width, std::int64_t height, int bytesPerPixel, std::int64_t held)
{
    return width <= 0 || height <= 0
        || width <= std::max<std::int64_t>(kMaxDecodedBytes - held, 0) / bytesPerPixel / height;
}

QString TooLarge(std::int64_t width, std::int64_t height)
{
    return QStringLiteral("picture too large (%1 x %2 pixels needs more than %3 MiB)")
        .arg(width)
        .arg(height)
        .arg(kMaxDecodedBytes >> 20);
}

QString Damaged(const QString& detail) { return QStringLiteral("damaged picture (%1)").arg(detail); }

QString NotAPicture() { return QStringLiteral("not a picture (BMP, JPEG, GIF, ICO or PNG)"); }

QString CheckBmpHeader(const QByteArray& head, std::int64_t fileSize, std::int64_t held)
{
    auto u16 = [&](int at) { return std::int64_t(quint8(head[at])) | std::int64_t(quint8(head[at + 1])) << 8; };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    if (head.size() < 26)
        return Damaged(QStringLiteral("header cut short"));
    const std::int64_t offset = u32(10);
    const std::int64_t infoSize = u32(14);
    std::int64_t width, height, bits, compression = 0;
    if (infoSize == 12) {
        width = u16(18);
        height = u16(20);
        bits = u16(24);
    } else {
        if (infoSize < 40 || head.size() < 34)
            return Damaged(QStringLiteral("unknown header"));
        width = std::int32_t(quint32(u32(18)));
        height = std::int32_t(quint32(u32(22)));
        bits = u16(28);
        compression = u32(30);
        if (height < 0)
            height = -height;
    }
    if (width <= 0 || height <= 0)
        return Damaged(QStringLiteral("no pixels"));
    if (!FitsDecoded(width, height, bits <= 8 ? 5 : 4, held))
        return TooLarge(width, height);
    const bool uncompressed = compression == 0 || compression == 3;
    const std::int64_t rowBytes = (width * bits + 31) / 32 * 4;
    if (uncompressed && bits > 0 && offset + rowBytes * height > fileSize)
        return Damaged(QStringLiteral("pixel data cut short"));
    return {};
}

QString CheckPngHeader(const QByteArray& head)
{
    if (head.size() < 29 || head.mid(12, 4) != "IHDR")
        return {};
    auto u32 = [&](int at) { return std::int64_t(qFromBigEndian<quint32>(head.constData() + at)); };
    static constexpr int kChannels[] = { 1, 0, 3, 1, 2, 0, 4 };
    const int depth = quint8(head[24]), colour = quint8(head[25]);
    const int inflated = (colour < 7 ? kChannels[colour] : 4) * depth / 8;
    // 16-bit samples are inflated, then scaled into the 4 bytes made of
    // them: both count.
    const int made = depth == 16 ? inflated + 4 : std::max(4, inflated);
    const int bytesPerPixel = made + (head[28] != 0 ? 4 : 0);
    if (!FitsDecoded(u32(16), u32(20), bytesPerPixel))
        return TooLarge(u32(16), u32(20));
    return {};
}

} // namespace mozarina
