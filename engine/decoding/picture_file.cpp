// A picture opened by its format, from a file, bytes, a stream or an image.
#include "picture_file.h"

#include "gif_rows.h"
#include "jpeg_rows.h"
#include "orientation.h"
#include "picture_bytes.h"
#include "picture_checks.h"
#include "picture_opening.h"
#include "picture_rows.h"
#include "png_rows.h"
#include "qt_readers.h"

#include <algorithm>
#include <cerrno>

namespace mozarina {

OpenedPicture Failed(const QString& reason) { return { nullptr, 1, reason }; }

OpenedPicture OpenPng(const std::shared_ptr<const PictureBytes>& bytes)
{
    char head[29];
    const std::int64_t n = bytes->readAt(0, head, sizeof head);
    if (const QString problem = CheckPngHeader(QByteArray(head, int(std::max<std::int64_t>(n, 0)))); !problem.isEmpty())
        return Failed(problem);
    QString error;
    auto rows = StreamedRows<PngRows>::Open(bytes, PngPassCost, error);
    if (!rows)
        return Failed(error);
    return { std::move(rows), 1, QString() };
}

namespace {

// A GIF's structure is walked first, without decoding, so that data cut
// short is told as such whatever the frame's place on its screen.
OpenedPicture OpenGif(const std::shared_ptr<const PictureBytes>& bytes)
{
    ByteDevice device(bytes);
    if (const QString missing = CheckGifData(device); !missing.isEmpty())
        return Failed(Damaged(missing));
    QString error;
    auto rows = StreamedRows<GifRows>::Open(bytes, GifPassCost, error);
    if (!rows)
        return Failed(error);
    return { std::move(rows), 1, QString() };
}

OpenedPicture OpenBytes(const std::shared_ptr<const PictureBytes>& bytes)
{
    char head[8];
    const std::int64_t n = bytes->readAt(0, head, sizeof head);
    if (n < 0)
        return Failed(CannotBeRead(errno));
    if (n == 0)
        return Failed(QStringLiteral("empty file"));
    const PictureKind kind = KindOf(QByteArray(head, int(n)));
    if (kind == PictureKind::None)
        return Failed(NotAPicture());
    if (kind == PictureKind::Png)
        return OpenPng(bytes);
    if (kind == PictureKind::Gif)
        return OpenGif(bytes);
    if (kind != PictureKind::Jpeg) {
        ByteDevice device(bytes);
        return DecodeWithQt(device, kind, bytes->memory() ? bytes->size() : 0);
    }
    const int orientation = JpegOrientation(*bytes);
    QString error;
    auto rows = StreamedRows<JpegRows>::Open(bytes, JpegPassCost, error);
    if (!rows)
        return Failed(error);
    return { std::move(rows), orientation, QString() };
}

} // namespace

OpenedPicture OpenPictureFile(const QString& path)
{
    QString error;
    const std::shared_ptr<const PictureBytes> bytes = PictureBytes::OpenFile(path, error);
    if (!bytes)
        return Failed(error);
    return OpenBytes(bytes);
}

OpenedPicture OpenPictureBytes(QByteArray bytes)
{
    if (bytes.isEmpty())
        return Failed(QStringLiteral("empty file"));
    return OpenBytes(PictureBytes::FromMemory(std::move(bytes)));
}

OpenedPicture OpenPictureStream(int fd)
{
    QString error;
    const std::shared_ptr<const PictureBytes> bytes = PictureBytes::ReadStream(fd, error);
    if (!bytes)
        return Failed(error);
    return OpenBytes(bytes);
}

OpenedPicture OpenPictureImage(QImage image) { return { std::make_unique<HeldRows>(std::move(image)), 1, QString() }; }

} // namespace mozarina
