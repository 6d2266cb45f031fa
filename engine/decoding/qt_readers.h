// Qt's image readers for BMP and ICO, the decoder the engine's hook is given.
#pragma once

#include "foreign_decoder.h"

namespace mozarina {

// BMP and ICO through Qt's readers, over the picture's bytes as they are
// read for every format (never mapped). A BMP with the 56-byte header is
// shown to the reader with the longer one it reads; our own size limit is
// the one that counts. Installed by SetForeignDecoder(DecodeWithQt).
ForeignPicture DecodeWithQt(const PictureBytes& bytes, PictureKind kind, int image, std::int64_t held);

} // namespace mozarina
