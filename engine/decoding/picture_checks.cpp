// Checks of BMPs, GIFs and icons that Qt's readers do not make, and run-length BMPs.
#include "picture_checks.h"

#include "picture_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace mozarina {

namespace {

// Reads the bytes through in pieces, a byte at a time for the walks below;
// false once they end.
class ByteWalk {
public:
    explicit ByteWalk(const PictureBytes& bytes, std::int64_t from = 0)
        : m_Bytes(bytes)
        , m_Offset(from)
    {
    }

    bool Next(int& byte)
    {
        if (!Filled())
            return false;
        byte = m_Buffer[m_At++];
        return true;
    }
    bool Skip(std::int64_t count)
    {
        while (count > 0) {
            if (!Filled())
                return false;
            const std::size_t n = std::size_t(std::min<std::int64_t>(count, std::int64_t(m_Size - m_At)));
            m_At += n;
            count -= std::int64_t(n);
        }
        return true;
    }

private:
    // False at the end of the data.
    bool Filled()
    {
        if (m_At < m_Size)
            return true;
        const std::int64_t n = m_Bytes.ReadAt(m_Offset, m_Buffer.data(), m_Buffer.size());
        m_Size = n > 0 ? std::size_t(n) : 0;
        m_Offset += std::int64_t(m_Size);
        m_At = 0;
        return m_Size > 0;
    }

    const PictureBytes& m_Bytes;
    std::int64_t m_Offset;
    std::vector<std::uint8_t> m_Buffer = std::vector<std::uint8_t>(1 << 16);
    std::size_t m_Size = 0;
    std::size_t m_At = 0;
};

} // namespace

std::string CheckGifData(const PictureBytes& bytes)
{
    ByteWalk walk(bytes);
    // Header and logical screen: 13 bytes, then the global colour table.
    if (!walk.Skip(10))
        return "header cut short";
    int flags, ignored;
    if (!walk.Next(flags) || !walk.Skip(2))
        return "header cut short";
    if ((flags & 0x80) && !walk.Skip(3 << ((flags & 7) + 1)))
        return "colour table cut short";
    // Extensions (each a chain of sub-blocks) until the first image.
    auto subBlocks = [&] {
        for (int length; walk.Next(length);) {
            if (length == 0)
                return true;
            if (!walk.Skip(length))
                return false;
        }
        return false;
    };
    for (int introducer; walk.Next(introducer);) {
        if (introducer == 0x21) {
            if (!walk.Next(ignored) || !subBlocks())
                return "extension cut short";
        } else if (introducer == 0x2C) {
            int imageFlags;
            if (!walk.Skip(8) || !walk.Next(imageFlags))
                return "image data cut short";
            if ((imageFlags & 0x80) && !walk.Skip(3 << ((imageFlags & 7) + 1)))
                return "image data cut short";
            // The LZW code size, then the data up to its empty sub-block.
            if (!walk.Next(ignored) || !subBlocks())
                return "image data cut short";
            return {};
        } else {
            break; // the trailer, or bytes that are no block
        }
    }
    return "no image data";
}

bool IsBmpRunLengths(const std::uint8_t* head, std::size_t size)
{
    if (size < 34 || LittleU32(head + 14) < 40)
        return false;
    const std::uint32_t compression = LittleU32(head + 30);
    const std::uint32_t bits = LittleU16(head + 28);
    return (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
}

RunLengthPicture DecodeBmpRunLengths(const PictureBytes& bytes)
{
    const ByteVector head = ReadBytes(bytes, 0, 54);
    if (head.size() < 54)
        return { {}, "header cut short" };
    const std::int64_t pixelsAt = LittleU32(head.data() + 10);
    const std::int64_t infoSize = LittleU32(head.data() + 14);
    const int width = std::int32_t(LittleU32(head.data() + 18));
    const std::int32_t declaredHeight = std::int32_t(LittleU32(head.data() + 22));
    const int height = declaredHeight < 0 ? -declaredHeight : declaredHeight;
    const int bits = int(LittleU16(head.data() + 28));
    const std::uint32_t used = LittleU32(head.data() + 46);
    const int colours = used > 0 && used < (1u << bits) ? int(used) : 1 << bits;

    // Indices past the palette are black, as in Qt's reading of such a file.
    std::vector<Argb> palette(256, MakeArgb(0, 0, 0));
    {
        ByteWalk walk(bytes, 14 + infoSize);
        for (int i = 0; i < colours; ++i) {
            int b, g, r, ignored;
            if (!walk.Next(b) || !walk.Next(g) || !walk.Next(r) || !walk.Next(ignored))
                return { {}, "colour table cut short" };
            palette[size_t(i)] = MakeArgb(unsigned(r), unsigned(g), unsigned(b));
        }
    }
    // What the runs never reach is the first colour, as bitmaps are drawn.
    Pixels image = Pixels::Make(width, height);
    if (image.IsNull())
        return { {}, "no memory for the picture" };
    image.Fill(palette[0]);
    // Rows are stored bottom up unless the height is negative; x and row
    // may run past the picture, where pixels are dropped.
    std::int64_t x = 0, row = 0;
    auto put = [&](int index) {
        if (x < width && row < height) {
            const int y = declaredHeight < 0 ? int(row) : height - 1 - int(row);
            image.Row(y)[x] = palette[size_t(index)];
        }
        ++x;
    };
    ByteWalk walk(bytes, pixelsAt);
    for (int count, code; row < height;) {
        if (!walk.Next(count) || !walk.Next(code))
            return { {}, "run-length data cut short" };
        if (count > 0) {
            // A run of one index (RLE8) or two alternating ones (RLE4).
            for (int i = 0; i < count && x < width; ++i)
                put(bits == 8 ? code : (i % 2 ? code & 15 : code >> 4));
        } else if (code == 0) {
            x = 0;
            ++row;
        } else if (code == 1) {
            break; // the end of the picture: what is left stays the first colour
        } else if (code == 2) {
            int dx, dy;
            if (!walk.Next(dx) || !walk.Next(dy))
                return { {}, "run-length data cut short" };
            x += dx;
            row += dy;
        } else {
            // `code` indices as they are, padded to a whole 16-bit word.
            const int stored = bits == 8 ? code : (code + 1) / 2;
            for (int i = 0, byte = 0; i < (stored + 1) / 2 * 2; ++i) {
                if (!walk.Next(byte))
                    return { {}, "run-length data cut short" };
                if (bits == 8 && i < code)
                    put(byte);
                else if (bits == 4 && i < stored) {
                    put(byte >> 4);
                    if (2 * i + 1 < code)
                        put(byte & 15);
                }
            }
        }
    }
    return { image, {} };
}

IconChoice ChooseIconImage(const PictureBytes& bytes)
{
    IconChoice best;
    const ByteVector directory = ReadBytes(bytes, 0, 6);
    if (directory.size() < 6)
        return best;
    const int count = int(LittleU16(directory.data() + 4));
    const ByteVector entries = ReadBytes(bytes, 6, std::size_t(count) * 16);
    std::int64_t bestArea = -1;
    int bestDepth = -1;
    for (int i = 0; i < count && std::size_t(i + 1) * 16 <= entries.size(); ++i) {
        const std::uint8_t* entry = entries.data() + i * 16;
        const std::int64_t size = LittleU32(entry + 8);
        const std::int64_t offset = LittleU32(entry + 12);
        const ByteVector head = ReadBytes(bytes, offset, 40);
        std::int64_t width, height;
        int depth;
        const bool png = head.size() >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1A\n", 8) == 0;
        if (png && head.size() >= 26) {
            width = BigU32(head.data() + 16);
            height = BigU32(head.data() + 20);
            static constexpr int kChannels[] = { 1, 0, 3, 1, 2, 0, 4 };
            const int type = head[25];
            depth = head[24] * (type < 7 ? kChannels[type] : 0);
        } else if (!png && head.size() >= 16) {
            width = std::int32_t(LittleU32(head.data() + 4));
            height = std::int32_t(LittleU32(head.data() + 8)) / 2; // colour and mask
            depth = int(LittleU16(head.data() + 14));
        } else {
            continue;
        }
        // A PNG's sizes are held below 2^31, so that the product fits.
        constexpr std::int64_t kMostSide = 0x7FFFFFFF;
        const std::int64_t area
            = width > 0 && height > 0 ? std::min(width, kMostSide) * std::min(height, kMostSide) : 0;
        if (area > bestArea || (area == bestArea && depth > bestDepth)) {
            bestArea = area;
            bestDepth = depth;
            best = { i, png, offset, size };
        }
    }
    return best;
}

} // namespace mozarina
