// EXIF orientation: read from a JPEG, and a picture's pixels turned upright by it.
#pragma once

#include "picture_bytes.h"

#include <QImage>

namespace mozarina {

// The EXIF orientation of a JPEG, read by libexif from the segments before
// the picture data; 1 when there is none or it is out of range.
int JpegOrientation(const PictureBytes& bytes);

// One stored row placed into the upright picture's pixels (`bits`, rows
// `stride` bytes apart): taken once before the readers start, since
// QImage::bits() may detach and so is no call for several threads.
void PlaceRow(uchar* bits, qsizetype stride, int y, const QRgb* row, int w, int h, int orientation);

// `stored` turned upright by EXIF orientation 1..8 (other values leave it
// as it is); pixels are moved, never mixed.
QImage Oriented(const QImage& stored, int orientation);

} // namespace mozarina
