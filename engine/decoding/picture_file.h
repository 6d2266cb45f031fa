// Pictures opened row by row or decoded whole, by their format.
#pragma once

#include "orientation.h"
#include "picture_format.h"
#include "row_source.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mozarina {

// A picture opened for reading row by row, or why it cannot be. The rows
// come in the order the file stores them; `orientation` (EXIF 1..8, 1 for
// every picture that carries none) says how they are turned to stand
// upright: the picture the user sees and the art are both upright.
struct OpenedPicture {
    std::unique_ptr<RowSource> Rows;
    int Orientation = 1;
    std::string Error;

    bool Ok() const { return Rows != nullptr; }
    // Orientations 5..8 swap width and height.
    bool Transposed() const { return Orientation >= 5; }
    int UprightWidth() const { return Rows ? (Transposed() ? Rows->Height() : Rows->Width()) : 0; }
    int UprightHeight() const { return Rows ? (Transposed() ? Rows->Width() : Rows->Height()) : 0; }
};

// Opens BMP, JPEG, GIF (first frame), ICO (its largest image) and PNG, by
// the first bytes whatever the file is called; no other format is tried.
// JPEG, PNG and GIF are streamed through libjpeg-turbo, libpng and giflib
// (read with pread, so a file changed while it is read is damage, not a
// crash); BMP and ICO are decoded whole, by the decoder installed
// (foreign_decoder.h) but for run-length BMPs and an icon's PNG image. On
// failure `Error` is a short English
// reason: "no such file", "cannot be read (permission denied)", "is a
// folder, not a file", "empty file", "not a picture (...)", "damaged
// picture (...)", "picture too large (...)".
OpenedPicture OpenPictureFile(const std::string& path);
// The same for a picture held in memory, or one read whole from a stream
// such as standard input (PictureBytes::ReadStream).
OpenedPicture OpenPictureBytes(ByteVector bytes);
OpenedPicture OpenPictureStream(int fd);
// An upright picture already decoded, opaque, shared.
OpenedPicture OpenPictureImage(Pixels image);

// A whole decoded picture, upright, or why there is none. On success
// `Image` is opaque (an alpha channel composed over white) and `Error` is
// empty; on failure `Image` is null.
struct DecodedPicture {
    Pixels Image;
    std::string Error;

    bool Ok() const { return !Image.IsNull(); }
};

// The whole picture through OpenPictureFile/Bytes: the desktop program and
// the command line so see the same pixels. A big JPEG is decoded by several
// readers at once, straight into the one image returned.
DecodedPicture LoadPictureFile(const std::string& path);
DecodedPicture LoadPictureBytes(ByteVector bytes);

} // namespace mozarina
