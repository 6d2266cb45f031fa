// EXIF orientation: read from a JPEG, and a picture's pixels turned upright by it.
#include "orientation.h"

#include <cstring>
#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <vector>

namespace mozarina {

namespace {

// Where the segments are not plain enough to be sure of libexif's answer.
constexpr int kAskLibexif = 0;

std::uint32_t Read16(const std::uint8_t* p, bool big)
{
    return big ? std::uint32_t(p[0]) << 8 | p[1] : std::uint32_t(p[1]) << 8 | p[0];
}

std::uint32_t Read32(const std::uint8_t* p, bool big)
{
    return big ? Read16(p, true) << 16 | Read16(p + 2, true) : Read16(p + 2, false) << 16 | Read16(p, false);
}

// The orientation in an EXIF segment's `size` bytes after its length.
int PlainExifOrientation(const std::uint8_t* segment, std::size_t size)
{
    if (size < 6 + 8 || std::memcmp(segment, "Exif\0\0", 6) != 0)
        return kAskLibexif;
    const std::uint8_t* tiff = segment + 6;
    const std::size_t tiffSize = size - 6;
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I'))
        return kAskLibexif;
    if (Read16(tiff + 2, big) != 42)
        return kAskLibexif;
    const std::uint64_t first = Read32(tiff + 4, big);
    if (first + 2 > tiffSize)
        return kAskLibexif;
    const std::uint64_t count = Read16(tiff + first, big);
    if (first + 2 + 12 * count > tiffSize)
        return kAskLibexif;
    int orientation = 1;
    bool found = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = tiff + first + 2 + 12 * i;
        if (Read16(entry, big) != 0x0112)
            continue;
        // Another format is mended by libexif, a second entry passed over.
        if (found || Read16(entry + 2, big) != 3 || Read32(entry + 4, big) != 1)
            return kAskLibexif;
        found = true;
        const std::uint32_t value = Read16(entry + 8, big);
        orientation = value >= 1 && value <= 8 ? int(value) : 1;
    }
    return orientation;
}

// The orientation read from the segments after SOI, or kAskLibexif.
int PlainOrientation(const PictureBytes& bytes)
{
    std::uint8_t head[8192];
    const std::int64_t n = bytes.ReadAt(0, head, sizeof head);
    if (n < 4 || head[0] != 0xFF || head[1] != 0xD8)
        return kAskLibexif;
    bool afterJfif = true; // only SOI and APP0 so far
    for (std::int64_t at = 2;;) {
        if (at + 4 > n || head[at] != 0xFF)
            return kAskLibexif;
        const std::uint8_t marker = head[at + 1];
        // The picture data with no APP1 before it: no EXIF.
        if (marker == 0xDA)
            return 1;
        if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9))
            return kAskLibexif;
        const std::int64_t length = Read16(head + at + 2, true);
        if (length < 2)
            return kAskLibexif;
        if (marker == 0xE1) {
            if (!afterJfif)
                return kAskLibexif;
            const std::size_t size = std::size_t(length - 2);
            if (at + 4 + length - 2 <= n)
                return PlainExifOrientation(head + at + 4, size);
            std::vector<std::uint8_t> segment(size);
            if (bytes.ReadAt(at + 4, segment.data(), size) != std::int64_t(size))
                return kAskLibexif;
            return PlainExifOrientation(segment.data(), size);
        }
        afterJfif = afterJfif && marker == 0xE0;
        at += 2 + length;
    }
}

} // namespace

int JpegOrientation(const PictureBytes& bytes)
{
    const int plain = PlainOrientation(bytes);
    return plain != kAskLibexif ? plain : JpegOrientationByLibexif(bytes);
}

int JpegOrientationByLibexif(const PictureBytes& bytes)
{
    ExifLoader* loader = exif_loader_new();
    if (!loader)
        return 1;
    unsigned char buffer[4096];
    // EXIF lives in the first 64 KiB segment; the loader stops at the first
    // segment that cannot hold it.
    for (std::int64_t at = 0; at < (std::int64_t(1) << 20);) {
        const std::int64_t n = bytes.ReadAt(at, buffer, sizeof buffer);
        if (n <= 0 || !exif_loader_write(loader, buffer, static_cast<unsigned>(n)))
            break;
        at += n;
    }
    ExifData* data = exif_loader_get_data(loader);
    exif_loader_unref(loader);
    if (!data)
        return 1;
    int orientation = 1;
    if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(data));
        if (value >= 1 && value <= 8)
            orientation = value;
    }
    exif_data_unref(data);
    return orientation;
}

namespace {

// Where stored pixel (x, y) of a w x h picture lands upright.
struct Place {
    int X, Y;
};
Place UprightPlace(int x, int y, int w, int h, int orientation)
{
    switch (orientation) {
    case 2:
        return { w - 1 - x, y };
    case 3:
        return { w - 1 - x, h - 1 - y };
    case 4:
        return { x, h - 1 - y };
    case 5:
        return { y, x };
    case 6:
        return { h - 1 - y, x };
    case 7:
        return { h - 1 - y, w - 1 - x };
    case 8:
        return { y, w - 1 - x };
    default:
        return { x, y };
    }
}

} // namespace

void PlaceRow(Pixels& upright, int y, const Argb* row, int w, int h, int orientation)
{
    for (int x = 0; x < w; ++x) {
        const Place p = UprightPlace(x, y, w, h, orientation);
        upright.Row(p.Y)[p.X] = row[x];
    }
}

Pixels Oriented(const Pixels& stored, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return stored;
    const int w = stored.Width(), h = stored.Height();
    Pixels upright = orientation >= 5 ? Pixels::Make(h, w) : Pixels::Make(w, h);
    if (upright.IsNull())
        return upright;
    for (int y = 0; y < h; ++y)
        PlaceRow(upright, y, stored.Row(y), w, h, orientation);
    return upright;
}

} // namespace mozarina
