// EXIF orientation: read from a JPEG, and a picture's pixels turned upright by it.
#include "orientation.h"

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>

namespace mozarina {

int JpegOrientation(const PictureBytes& bytes)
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
