// A picture's format by its first bytes, the size limit and the reasons for refusing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mozarina {

// A picture whose declared size needs more than this many bytes decoded
// (4 bytes a pixel, more where the decoder makes more) is refused before any
// pixel is decoded.
inline constexpr std::int64_t kMaxDecodedBytes = std::int64_t(512) << 20;

enum class PictureKind { None, Bmp, Jpeg, Gif, Ico, Png };

// The format by the first bytes (8 are enough), whatever the file is called.
PictureKind KindOf(const std::uint8_t* head, std::size_t size);

// Whether width x height pixels of `bytesPerPixel` fit kMaxDecodedBytes
// beside `held` bytes (a file held in memory while it is decoded); a size not
// positive is left to the decoder to refuse.
bool FitsDecoded(std::int64_t width, std::int64_t height, int bytesPerPixel = 4, std::int64_t held = 0);

// The reasons a picture is refused with.
std::string TooLarge(std::int64_t width, std::int64_t height);
std::string Damaged(const std::string& detail);
std::string NotAPicture();

// Little- and big-endian numbers at `at` in bytes.
inline std::uint32_t LittleU16(const std::uint8_t* at) { return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8; }
inline std::uint32_t LittleU32(const std::uint8_t* at) { return LittleU16(at) | LittleU16(at + 2) << 16; }
inline std::uint32_t BigU32(const std::uint8_t* at)
{
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

// What is wrong with a BMP by its header (the first 64 bytes) and the
// file's length, or an empty string: Qt's reader neither reports a size too
// large for it nor notices pixel data cut short. Up to 8 bits a pixel, Qt
// decodes to a byte a pixel, then made four: five are counted.
std::string CheckBmpHeader(const std::uint8_t* head, std::size_t size, std::int64_t fileSize, std::int64_t held = 0);
// The same for a PNG's declared size (the first 29 bytes). The bytes a
// pixel counted are the most of what libpng inflates and of what is made of
// it (4); a 16-bit pixel, inflated and then scaled, counts both (a 16-bit
// RGBA pixel 12), which also bounds the time a small file of many pixels
// takes. An interlaced picture is held whole while it is decoded, beside the
// picture made of it (4 more).
std::string CheckPngHeader(const std::uint8_t* head, std::size_t size);

} // namespace mozarina
