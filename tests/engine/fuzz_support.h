#pragma once

// What the picture fuzz targets share: the bytes of one input, and the
// differential check of a picture's rows against its whole decode.
#include "engine/conversion_engine.h"
#include "engine/decoding/picture_file.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

// The input as bytes, with `magic` written over its start when given (so
// that every input reaches the decoder of that format).
QByteArray FuzzBytes(const std::uint8_t* data, std::size_t size, const char* magic = nullptr);

// The whole-picture decode of `bytes`, checked against the rows read one
// by one and the rows read after passing over some (as a further reader
// does): aborts unless all succeed or fail alike, with the same pixels,
// every one opaque. One decode is held at a time. A picture of more than
// 1 Mpixel only has its first rows read, and gives a null image.
mozarina::DecodedPicture CheckRowsMatchWhole(const QByteArray& bytes);

// An engine with a made-up glyph table (no font needed): 7 x 12 cells.
mozarina::GlyphSet FuzzEngine();
