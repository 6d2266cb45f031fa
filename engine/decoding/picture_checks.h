// Checks of BMPs, GIFs and icons that Qt's readers do not make, and run-length BMPs.
#pragma once

#include "picture_bytes.h"

#include "platform/pixels.h"

#include <cstdint>
#include <string>

// Checks of the pictures Qt's readers decode, for what those readers do not
// tell (data that ends before the picture does, which image of an icon to
// take), and the run-length BMPs Qt's reader gets wrong. Each reads the
// bytes from their start.
namespace mozarina {

// Empty when the first image's data is all there; otherwise what is wrong
// ("no image data", "image data cut short"). Qt's GIF reader hands back a
// blank or half-drawn picture for both.
std::string CheckGifData(const PictureBytes& bytes);

// Whether a BMP's pixels are run-length coded (RLE8 or RLE4), by its
// first `size` bytes.
bool IsBmpRunLengths(const std::uint8_t* head, std::size_t size);

// Such a BMP decoded, or what is wrong ("run-length data cut short" when
// the data ends before its end marker or its last row). Pixels the runs
// never set (passed over by a delta, or after an early end marker) are the
// first colour of the palette; Qt's reader leaves them as the memory was.
// The header must have passed CheckBmpHeader.
struct RunLengthPicture {
    Pixels Image;
    std::string Error;
};
RunLengthPicture DecodeBmpRunLengths(const PictureBytes& bytes);

// The image of an icon to show: the largest, among those the one of most
// colour depth, among true equals the first. A PNG image is located so that
// it can be decoded like any PNG.
struct IconChoice {
    int Index = 0;
    bool Png = false;
    std::int64_t Offset = 0; // of a PNG image's bytes in the file
    std::int64_t Size = 0;
};
IconChoice ChooseIconImage(const PictureBytes& bytes);

} // namespace mozarina
