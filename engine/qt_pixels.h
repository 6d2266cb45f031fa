// Pixels met with Qt: a QImage seen as Pixels without a copy, and back, and the desktop program's surfaces converted.
#pragma once

#include "conversion_engine.h"
#include "engine/decoding/picture_bytes.h"
#include "engine/decoding/picture_file.h"

#include "platform/pixels.h"
#include "platform/raster_surface.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <string>

namespace mozarina {

// The image's own memory as Pixels, the image held alive by the view: no
// pixel is copied. An image neither RGB32 nor ARGB32 is made RGB32 first
// (then copied). The view is for reading, or for an image nothing else
// shares: it writes where the image keeps its pixels.
Pixels ViewOf(const QImage& image);

// The pixels as an RGB32 image over their own memory, which the image
// holds alive: no pixel is copied.
QImage ToQImage(const Pixels& pixels);

// The openers for Qt's types: a file's name as the file system spells it,
// bytes copied once, an image viewed.
OpenedPicture OpenPictureFile(const QString& path);
OpenedPicture OpenPictureBytes(const QByteArray& bytes);
OpenedPicture OpenPictureImage(const QImage& image);
DecodedPicture LoadPictureFile(const QString& path);
DecodedPicture LoadPictureBytes(const QByteArray& bytes);

// The desktop program's conversion, from its picture surface into its
// resized surface: sizes `resized` by ResizedSize with the cell's pixel
// size and shrinks all of `original` (viewed, not copied) into it through
// ConvertPicture; when that gives at least one row and one column,
// replaces `convertedText` by its text. Returns whether new text was made;
// otherwise `convertedText` is left as it was (a failing step is skipped,
// the next one runs).
bool ConvertIntoSurfaces(const GlyphSet& glyphs, const RasterSurface& original, const RasterSurface& cell,
    RasterSurface& resized, std::int32_t columns, std::string& convertedText);

} // namespace mozarina
