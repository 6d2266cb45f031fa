// A picture's format by its first bytes, the size limit and the reasons for refusing.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace mozarina {

// A picture whose declared size needs more than this many bytes decoded
// (4 bytes a pixel, more where the decoder makes more) is refused before any
// pixel is decoded.
inline constexpr std::int64_t kMaxDecodedBytes = std::int64_t(512) << 20;

enum class PictureKind { None, Bmp, Jpeg, Gif, Ico, Png };

// The format by the first bytes (8 are enough), whatever the file is called.
PictureKind KindOf(const QByteArray& head);

// Whether width x height pixels of `bytesPerPixel` fit kMaxDecodedBytes
// beside `held` bytes (a file held in memory while it is decoded); a size not
// positive is left to the decoder to refuse.
bool FitsDecoded(std::int64_t width, std::int64_t height, int bytesPerPixel = 4, std::int64_t held = 0);

// The reasons a picture is refused with.
QString TooLarge(std::int64_t width, std::int64_t height);
QString Damaged(const QString& detail);
QString NotAPicture();

// What is wrong with a BMP by its header (the first 64 bytes) and the
// file's length, or an empty string: Qt's reader neither reports a size too
// large for it nor notices pixel data cut short. Up to 8 bits a pixel, Qt
// decodes to a byte a pixel, then made four: five are counted.
QString CheckBmpHeader(const QByteArray& head, std::int64_t fileSize, std::int64_t held = 0);
// The same for a PNG's declared size (the first 29 bytes). The bytes a
// pixel counted are the most of what libpng inflates and of what is made of
// it (4); a 16-bit pixel, inflated and then scaled, counts both (a 16-bit
// RGBA pixel 12), which also bounds the time a small file of many pixels
// takes. An interlaced picture is held whole while it is decoded, beside the
// picture made of it (4 more).
QString CheckPngHeader(const QByteArray& head);

} // namespace mozarina
