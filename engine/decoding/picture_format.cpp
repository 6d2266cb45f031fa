// A picture's format by its first bytes, the size limit and the reasons for refusing.
#include "picture_format.h"

#include <algorithm>
#include <cstring>

namespace mozarina {

// Decides from a picture's first bytes which format it is and whether its header rules it out
// before any pixel is decoded. The BMP and PNG checks read the declared size and weigh it against
// the shared memory limit. They return a refusal text built by the small helpers, or an empty
// string when they find nothing to refuse.
PictureKind KindOf(const std::uint8_t* head, std::size_t size)
{
    // The length is explicit because the icon signature contains zero bytes; testing `size` first
    // keeps memcmp inside `head`.
    auto starts = [&](const char* magic, std::size_t n) { return size >= n && std::memcmp(head, magic, n) == 0; };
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
    // At 4 bytes a pixel and nothing held, 536870912 / 4 / 20000 allows a width of 6710. If `held`
    // exceeds the limit, the clamp to 0 refuses every positive size.
    return width <= 0 || height <= 0
        || width <= std::max<std::int64_t>(kMaxDecodedBytes - held, 0) / bytesPerPixel / height;
}

std::string TooLarge(std::int64_t width, std::int64_t height)
{
    return "picture too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels needs more than "
        + std::to_string(kMaxDecodedBytes >> 20) + " MiB)";
}

std::string Damaged(const std::string& detail) { return "damaged picture (" + detail + ")"; }

std::string NotAPicture() { return "not a picture (BMP, JPEG, GIF, ICO or PNG)"; }

std::string CheckBmpHeader(const std::uint8_t* head, std::size_t size, std::int64_t fileSize, std::int64_t held)
{
    auto u16 = [&](int at) { return std::int64_t(LittleU16(head + at)); };
    auto u32 = [&](int at) { return std::int64_t(LittleU32(head + at)); };
    // 26 bytes reach the end of the short header's last field; the longer header needs 34, checked
    // below.
    if (size < 26)
        return Damaged("header cut short");
    const std::int64_t offset = u32(10);
    const std::int64_t infoSize = u32(14);
    std::int64_t width, height, bits, compression = 0;
    if (infoSize == 12) {
        width = u16(18);
        height = u16(20);
        bits = u16(24);
    } else {
        if (infoSize < 40 || size < 34)
            return Damaged("unknown header");
        width = std::int32_t(LittleU32(head + 18));
        height = std::int32_t(LittleU32(head + 22));
        bits = u16(28);
        compression = u32(30);
        // A negative height marks rows stored top down. Negating in 64 bits keeps -2^31 from
        // overflowing.
        if (height < 0)
            height = -height;
    }
    if (width <= 0 || height <= 0)
        return Damaged("no pixels");
    if (!FitsDecoded(width, height, bits <= 8 ? 5 : 4, held))
        return TooLarge(width, height);
    const bool uncompressed = compression == 0 || compression == 3;
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, giving 12 bytes.
    const std::int64_t rowBytes = (width * bits + 31) / 32 * 4;
    if (uncompressed && bits > 0 && offset + rowBytes * height > fileSize)
        return Damaged("pixel data cut short");
    return {};
}

std::string CheckPngHeader(const std::uint8_t* head, std::size_t size)
{
    // Empty here means only that no size could be judged.
    if (size < 29 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return {};
    auto u32 = [&](int at) { return std::int64_t(BigU32(head + at)); };
    static constexpr int kChannels[] = { 1, 0, 3, 1, 2, 0, 4 };
    const int depth = head[24], colour = head[25];
    // 16-bit grey inflates to 2 bytes, so 6 are counted, or 10 if interlaced.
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
