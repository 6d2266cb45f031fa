#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>

namespace mozarina {

// A decoded picture, or why there is none. On success `image` is
// QImage::Format_RGB32 (an alpha channel composed over white) and `error`
// is empty; on failure `image` is null and `error` is a short English
// reason such as "no such file" or "not a picture".
struct DecodedPicture {
    QImage image;
    QString error;

    bool ok() const { return !image.isNull(); }
};

// A picture whose declared size needs more than this many bytes decoded
// (4 bytes a pixel) is refused before any pixel is decoded.
inline constexpr std::int64_t kMaxDecodedBytes = std::int64_t(512) << 20;

// Reads BMP, JPEG, GIF (first frame), ICO (its largest image) and PNG,
// whatever the file name's extension; JPEG goes through libjpeg-turbo, the
// other formats through Qt's readers, no other format is tried. The desktop
// program and the command line both decode through here, so that they see
// the same pixels.
DecodedPicture LoadPictureFile(const QString& path);
// The same for a picture held in memory (e.g. read from standard input).
DecodedPicture LoadPictureBytes(const QByteArray& bytes);

} // namespace mozarina
