#pragma once

// The bad pictures kept in this folder and the start of the reason each is
// refused with, shared by the decoding tests and the command-line tests.
struct BadPicture {
    const char* File;
    const char* Reason;
};

inline constexpr BadPicture kBadPictures[] = {
    { "no-such-file.jpg", "no such file" }, { "empty.jpg", "empty file" }, { "not-a-picture.jpg", "not a picture" },
    { "truncated.jpg", "damaged picture" }, { "truncated.png", "damaged picture" },
    { "truncated.bmp", "damaged picture" }, { "damaged.ico", "damaged picture" },
    { "huge-declared.jpg", "picture too large" }, { "huge-declared.png", "picture too large" },
    { "huge-declared.bmp", "picture too large" }, { "huge-declared.gif", "picture too large" },
    { "huge-declared-overflow.png", "picture too large" }, // width x height overflows 64 bits
};
