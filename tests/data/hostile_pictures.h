#pragma once

#include "bad_pictures.h"

// Hostile pictures made by make-pictures.py in this folder, each refused
// with the start of its reason, by both programs (the desktop program
// passes over them silently).
inline constexpr BadPicture kHostilePictures[] = {
    { "scan-bomb.jpg", "damaged picture (more than 100 scans)" }, // 400 lawful scans of one tiny picture
    { "repeated-scan.jpg", "damaged picture (Inconsistent progression" }, // one scan 2000 times
    { "png16-bomb.png", "picture too large" }, // 16-bit, beyond the limit once made 8-bit
    { "cut.gif", "damaged picture (image data cut short)" }, // cut at 60 %
    { "no-image-data.gif", "damaged picture (no image data)" }, // 11000 x 11000, no image
    { "empty-lzw.gif", "damaged picture (image data does not decode)" }, // an 11000 x 11000 frame, no LZW data
    { "cut-lzw.gif", "damaged picture (image data cut short)" }, // LZW data for a third of the frame
    // Frames whose lines would be decoded whole for a screen that shows next
    // to nothing of them: seconds of work for a 1-pixel-wide picture.
    { "wide-frame.gif", "damaged picture (frame far larger than its screen)" }, // 65535 x 4200 on 1 x 4200
    { "tall-interlaced-frame.gif", "damaged picture (frame far larger than its screen)" }, // 65535 x 8000 on 1 x 8
    { "short-run-lengths.bmp", "damaged picture (run-length data cut short)" }, // RLE8 ending a third down
    { "arithmetic-cut.jpg", "damaged picture (Premature end of JPEG file)" }, // cut at 60 %
    { "crc-error.png", "damaged picture (IDAT: CRC error)" }, // its data intact, its CRC not
    { "icon-huge-png.ico", "picture too large" }, // a PNG entry of 0xFFFFFFFF x 0xFF0E0020
    { "icon-no-entries.ico", "damaged picture" }, // a directory of no images
};
