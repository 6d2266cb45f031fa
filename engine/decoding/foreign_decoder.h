// The hook through which pictures the engine does not decode itself (BMP, ICO) are decoded.
#pragma once

#include "picture_bytes.h"
#include "picture_format.h"

#include "platform/pixels.h"

#include <cstdint>
#include <string>

namespace mozarina {

// A picture decoded by another's reader, opaque, or why there is none (the
// whole reason, such as "damaged picture (...)", with `picture` null).
struct ForeignPicture {
    Pixels picture;
    std::string Error;
};

// Decodes image `image` of `bytes` (a BMP, or an icon's image that is no
// PNG), whose header passed the engine's own checks; `held` bytes of the
// file are held in memory and count with the picture's size.
using ForeignDecoder = ForeignPicture (*)(const PictureBytes& bytes, PictureKind kind, int image, std::int64_t held);

// Installs the decoder (nullptr: none); set before pictures are opened, as
// it is read from every thread that opens one.
void SetForeignDecoder(ForeignDecoder decoder);
ForeignDecoder InstalledForeignDecoder();

// The reason a BMP or ICO is refused with when no decoder is installed.
std::string NoForeignDecoder(PictureKind kind);

} // namespace mozarina
