// A picture opened by its format, from a file, bytes, a stream or an image.
#include "picture_file.h"

#include "foreign_decoder.h"
#include "gif_rows.h"
#include "jpeg_rows.h"
#include "orientation.h"
#include "picture_bytes.h"
#include "picture_checks.h"
#include "picture_rows.h"
#include "png_rows.h"

#include <algorithm>
#include <cerrno>

namespace mozarina {

namespace {

// Turns a path, a byte vector, a stream or a finished image into an OpenedPicture: rows to read,
// an orientation and an error text. The first three become one shared PictureBytes and meet in
// OpenBytes, which picks a decoder by the leading bytes, not by the file's name. PNG, GIF and JPEG
// open as StreamedRows over those bytes; BMPs and icons go through OpenForeign and end as a whole
// image in memory, except an icon's PNG, which goes on to OpenPng. Failures carry null rows and a
// reason.
OpenedPicture Failed(const std::string& reason) { return { nullptr, 1, reason }; }

OpenedPicture OpenPng(const std::shared_ptr<const PictureBytes>& bytes)
{
    // 8 bytes of signature, then IHDR's length (4), type (4) and data (13); its checksum is not
    // read.
    std::uint8_t head[29];
    const std::int64_t n = bytes->ReadAt(0, head, sizeof head);
    // A failed read gives -1, which as a size_t would be huge; held at 0, it is checked as an
    // empty header.
    if (const std::string problem = CheckPngHeader(head, std::size_t(std::max<std::int64_t>(n, 0))); !problem.empty())
        return Failed(problem);
    std::string error;
    auto rows = StreamedRows<PngRows>::Open(bytes, PngPassCost, error);
    if (!rows)
        return Failed(error);
    return { std::move(rows), 1, std::string() };
}

// A GIF's structure is walked first, without decoding, so that data cut
// short is told as such whatever the frame's place on its screen.
OpenedPicture OpenGif(const std::shared_ptr<const PictureBytes>& bytes)
{
    // The walk ends after the first image's data, so a cut in a later frame does not refuse the
    // file here.
    if (const std::string missing = CheckGifData(*bytes); !missing.empty())
        return Failed(Damaged(missing));
    std::string error;
    auto rows = StreamedRows<GifRows>::Open(bytes, GifPassCost, error);
    if (!rows)
        return Failed(error);
    return { std::move(rows), 1, std::string() };
}

// BMPs and icons: the checks their readers lack, run-length BMPs and an
// icon's PNG image here, the rest by the decoder installed. The `held`
// bytes of a file in memory (from a pipe) count with the picture.
OpenedPicture OpenForeign(const std::shared_ptr<const PictureBytes>& bytes, PictureKind kind, std::int64_t held)
{
    if (kind == PictureKind::Bmp) {
        std::uint8_t head[64];
        const std::size_t n = std::size_t(std::max<std::int64_t>(bytes->ReadAt(0, head, sizeof head), 0));
        // Must come before DecodeBmpRunLengths, which takes the header's width and height as they
        // stand.
        if (const std::string problem = CheckBmpHeader(head, n, bytes->Size(), held); !problem.empty())
            return Failed(problem);
        if (IsBmpRunLengths(head, n)) {
            RunLengthPicture rle = DecodeBmpRunLengths(*bytes);
            if (rle.Image.IsNull())
                return Failed(Damaged(rle.Error));
            return OpenPictureImage(std::move(rle.Image));
        }
    }
    // For a BMP the default choice, index 0 and no PNG, leads straight to the installed decoder.
    const IconChoice icon = kind == PictureKind::Ico ? ChooseIconImage(*bytes) : IconChoice();
    if (icon.Png) {
        ByteVector png;
        // The directory's size field can claim up to 4 GiB, so it is held against the file's
        // length before memory is taken. A claim of 5000 bytes in a 3000-byte file leaves `png`
        // empty, and 0 != 5000 refuses it below.
        if (icon.Size <= bytes->Size()) {
            png.resize(std::size_t(icon.Size));
            const std::int64_t n = bytes->ReadAt(icon.Offset, png.data(), png.size());
            png.resize(std::size_t(std::max<std::int64_t>(n, 0)));
        }
        if (std::int64_t(png.size()) != icon.Size || icon.Size == 0)
            return Failed(Damaged("image data cut short"));
        return OpenPng(PictureBytes::FromMemory(std::move(png)));
    }
    const ForeignDecoder decode = InstalledForeignDecoder();
    if (!decode)
        return Failed(NoForeignDecoder(kind));
    ForeignPicture picture = decode(*bytes, kind, icon.Index, held);
    if (picture.picture.IsNull())
        return Failed(picture.Error);
    return OpenPictureImage(std::move(picture.picture));
}

OpenedPicture OpenBytes(const std::shared_ptr<const PictureBytes>& bytes)
{
    std::uint8_t head[8];
    const std::int64_t n = bytes->ReadAt(0, head, sizeof head);
    // errno is still the one ReadAt left, as no other call comes between.
    if (n < 0)
        return Failed(CannotBeRead(errno));
    if (n == 0)
        return Failed("empty file");
    const PictureKind kind = KindOf(head, std::size_t(n));
    if (kind == PictureKind::None)
        return Failed(NotAPicture());
    if (kind == PictureKind::Png)
        return OpenPng(bytes);
    if (kind == PictureKind::Gif)
        return OpenGif(bytes);
    // Bytes read through a descriptor have no Memory() and count as 0.
    if (kind != PictureKind::Jpeg)
        return OpenForeign(bytes, kind, bytes->Memory() ? bytes->Size() : 0);
    // Read at explicit offsets, so the rows still start at byte 0; the orientation is handed on,
    // not applied here.
    const int orientation = JpegOrientation(*bytes);
    std::string error;
    auto rows = StreamedRows<JpegRows>::Open(bytes, JpegPassCost, error);
    if (!rows)
        return Failed(error);
    return { std::move(rows), orientation, std::string() };
}

} // namespace

OpenedPicture OpenPictureFile(const std::string& path)
{
    std::string error;
    const std::shared_ptr<const PictureBytes> bytes = PictureBytes::OpenFile(path, error);
    if (!bytes)
        return Failed(error);
    return OpenBytes(bytes);
}

OpenedPicture OpenPictureBytes(ByteVector bytes)
{
    if (bytes.empty())
        return Failed("empty file");
    return OpenBytes(PictureBytes::FromMemory(std::move(bytes)));
}

// The descriptor is read to its end but not closed, so it stays the caller's.
OpenedPicture OpenPictureStream(int fd)
{
    std::string error;
    const std::shared_ptr<const PictureBytes> bytes = PictureBytes::ReadStream(fd, error);
    if (!bytes)
        return Failed(error);
    return OpenBytes(bytes);
}

// Orientation 1 because the pixels are taken as already upright; OpenForeign's decoded images come
// through here too.
OpenedPicture OpenPictureImage(Pixels image)
{
    return { std::make_unique<HeldRows>(std::move(image)), 1, std::string() };
}

} // namespace mozarina
