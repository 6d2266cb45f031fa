// EXIF orientation: read from a JPEG, and a picture's pixels turned upright by it.
#pragma once

#include "picture_bytes.h"

#include "platform/pixels.h"

namespace mozarina {

// The EXIF orientation of a JPEG, as libexif reads it from the segments
// before the picture data; 1 when there is none or it is out of range.
// Where the segments are plain (no EXIF at all, or an EXIF segment after
// SOI and JFIF whose first directory holds at most one orientation, of one
// short) it is read without libexif, which builds every entry.
int JpegOrientation(const PictureBytes& bytes);

// The same read by libexif whatever the segments.
int JpegOrientationByLibexif(const PictureBytes& bytes);

// One stored row y of a w x h picture placed into the upright picture;
// several threads may place their rows into one picture at once.
void PlaceRow(Pixels& upright, int y, const Argb* row, int w, int h, int orientation);

// `stored` turned upright by EXIF orientation 1..8 (other values leave it
// as it is); pixels are moved, never mixed.
Pixels Oriented(const Pixels& stored, int orientation);

} // namespace mozarina
