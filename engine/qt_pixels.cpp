// Pixels met with Qt: a QImage seen as Pixels without a copy, and back, and the desktop program's surfaces converted.
#include "qt_pixels.h"

#include "picture_conversion.h"

#include <QFile>
#include <memory>

namespace mozarina {

Pixels ViewOf(const QImage& image)
{
    if (image.isNull())
        return Pixels();
    // Goes at most one call deeper, since the converted image is RGB32. ARGB32 is viewed as it
    // stands, its alpha neither composed nor cleared.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        return ViewOf(image.convertToFormat(QImage::Format_RGB32));
    // A QImage copy shares the pixels and counts as one more user, so they outlive the caller's
    // image; if the caller later writes to that image, Qt detaches it and the view keeps the old
    // pixels.
    auto kept = std::make_shared<const QImage>(image);
    // constBits() never detaches: the view sees the very pixels the image
    // shares with its other copies.
    Argb* data = const_cast<Argb*>(reinterpret_cast<const Argb*>(kept->constBits()));
    // QImage counts its stride in bytes, Pixels in 4-byte pixels: 400 bytes a line make 100.
    return Pixels::View(data, kept->width(), kept->height(), kept->bytesPerLine() / 4, kept);
}

QImage ToQImage(const Pixels& pixels)
{
    if (pixels.IsNull())
        return QImage();
    // On the heap because Qt's cleanup is a plain function given one pointer; it runs when the
    // last QImage sharing this memory goes.
    auto* kept = new Pixels(pixels);
    return QImage(
        reinterpret_cast<uchar*>(kept->Row(0)), kept->Width(), kept->Height(), kept->Stride() * 4, QImage::Format_RGB32,
        [](void* held) { delete static_cast<Pixels*>(held); }, kept);
}

namespace {

std::string PathOf(const QString& path) { return QFile::encodeName(path).toStdString(); }

ByteVector BytesOf(const QByteArray& bytes) { return ByteVector(bytes.begin(), bytes.end()); }

} // namespace

// PathOf's std::string picks the other overload; passing the QString on would call this function
// again.
OpenedPicture OpenPictureFile(const QString& path) { return OpenPictureFile(PathOf(path)); }

OpenedPicture OpenPictureBytes(const QByteArray& bytes) { return OpenPictureBytes(BytesOf(bytes)); }

OpenedPicture OpenPictureImage(const QImage& image) { return OpenPictureImage(ViewOf(image)); }

DecodedPicture LoadPictureFile(const QString& path) { return LoadPictureFile(PathOf(path)); }

DecodedPicture LoadPictureBytes(const QByteArray& bytes) { return LoadPictureBytes(BytesOf(bytes)); }

bool ConvertIntoSurfaces(const GlyphSet& glyphs, const RasterSurface& original, const RasterSurface& cell,
    RasterSurface& resized, std::int32_t columns, std::string& convertedText)
{
    const QSize size = ResizedSize(original.Width(), original.Height(), columns, cell.Width(), cell.Height());
    // Done before the conversion, so a failed one leaves the new size beside the old text.
    resized.SetSize(size.width(), size.height());
    Conversion conversion
        = ConvertPicture(OpenPictureImage(original.Image()), columns, cell.Width(), cell.Height(), glyphs);
    if (!conversion.Ok())
        return false;
    // The image holds its own Pixels, so it stays valid after `conversion` is gone.
    resized.SetPicture(ToQImage(conversion.Shrunk));
    convertedText = std::move(conversion.Text);
    return true;
}

} // namespace mozarina
