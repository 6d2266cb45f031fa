// The decoding as a program without Qt has it: no Qt library mapped, the
// formats it decodes itself decoded, BMP and ICO refused with a reason
// until a decoder is installed, and an installed decoder's answer taken
// as it is.

#include "engine/decoding/foreign_decoder.h"
#include "engine/decoding/picture_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace mozarina {
namespace {

std::string Picture(const std::string& name) { return MOZARINA_TEST_DATA "/" + name; }

TEST(EngineCore, DecodesWithoutMappingQt)
{
    for (const char* name : { "picture.jpg", "picture.png", "two-frames.gif", "rle8-early-end.bmp" }) {
        const DecodedPicture decoded = LoadPictureFile(Picture(name));
        EXPECT_TRUE(decoded.Ok()) << name << ": " << decoded.Error;
    }
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps);
    for (std::string line; std::getline(maps, line);)
        EXPECT_EQ(line.find("libQt"), std::string::npos) << line;
}

TEST(EngineCore, WithoutADecoderBmpAndIcoAreRefusedWithAReason)
{
    ASSERT_EQ(InstalledForeignDecoder(), nullptr);
    struct Case {
        const char* File;
        const char* Error; // empty: decoded
    };
    const Case cases[] = {
        { "picture.bmp", "cannot be decoded here (no reader for BMP pictures)" },
        { "icon.ico", "cannot be decoded here (no reader for ICO pictures)" },
        // What the engine checks or decodes itself needs no decoder.
        { "truncated.bmp", "damaged picture (pixel data cut short)" },
        { "huge-declared.bmp", "picture too large (" },
        { "icon-huge-png.ico", "picture too large (" },
        { "short-run-lengths.bmp", "damaged picture (run-length data cut short)" },
        { "rle4-delta-past.bmp", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const DecodedPicture decoded = LoadPictureFile(Picture(c.File));
        if (*c.Error == '\0') {
            EXPECT_TRUE(decoded.Ok()) << decoded.Error;
        } else {
            EXPECT_TRUE(decoded.Image.IsNull());
            EXPECT_TRUE(decoded.Error.starts_with(c.Error)) << decoded.Error;
        }
    }
}

// What the made-up decoder below was asked last.
struct Asked {
    PictureKind Kind = PictureKind::None;
    std::int64_t Size = 0;
    std::int64_t Held = -1;
};
Asked lastAsked;

ForeignPicture MadeUp(const PictureBytes& bytes, PictureKind kind, int, std::int64_t held)
{
    lastAsked = { kind, bytes.Size(), held };
    if (kind == PictureKind::Ico)
        return { Pixels(), "damaged picture (made up)" };
    Pixels pixels = Pixels::Make(2, 1);
    pixels.Row(0)[0] = MakeArgb(1, 2, 3);
    pixels.Row(0)[1] = MakeArgb(4, 5, 6);
    return { pixels, std::string() };
}

TEST(EngineCore, AnInstalledDecodersPixelsAndReasonsAreTakenAsTheyAre)
{
    SetForeignDecoder(MadeUp);
    const DecodedPicture bmp = LoadPictureFile(Picture("picture.bmp"));
    ASSERT_TRUE(bmp.Ok()) << bmp.Error;
    EXPECT_EQ(lastAsked.Kind, PictureKind::Bmp);
    EXPECT_EQ(lastAsked.Held, 0) << "a file is not held";
    ASSERT_EQ(bmp.Image.Width(), 2);
    ASSERT_EQ(bmp.Image.Height(), 1);
    EXPECT_EQ(bmp.Image.Pixel(0, 0), MakeArgb(1, 2, 3));
    EXPECT_EQ(bmp.Image.Pixel(1, 0), MakeArgb(4, 5, 6));

    // Bytes in memory count as held.
    std::ifstream file(Picture("icon.ico"), std::ios::binary);
    ByteVector icon((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::int64_t size = std::int64_t(icon.size());
    const DecodedPicture refused = LoadPictureBytes(std::move(icon));
    EXPECT_EQ(refused.Error, "damaged picture (made up)");
    EXPECT_EQ(lastAsked.Kind, PictureKind::Ico);
    EXPECT_EQ(lastAsked.Size, size);
    EXPECT_EQ(lastAsked.Held, size);
    SetForeignDecoder(nullptr);
}

} // namespace
} // namespace mozarina
