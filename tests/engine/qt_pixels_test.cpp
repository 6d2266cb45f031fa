// Pixels and QImages seen as each other: the same memory, held alive by
// whichever outlives the other.

#include "engine/qt_pixels.h"

#include <QImage>
#include <gtest/gtest.h>

#include <optional>

namespace mozarina {
namespace {

TEST(ViewOf, SeesTheImagesOwnMemoryAndKeepsItAlive)
{
    for (const QImage::Format format : { QImage::Format_RGB32, QImage::Format_ARGB32 }) {
        SCOPED_TRACE(int(format));
        Pixels view;
        const uchar* memory = nullptr;
        {
            QImage image(5, 3, format);
            image.fill(qRgb(10, 20, 30));
            image.setPixel(4, 2, qRgb(1, 2, 3));
            memory = image.constBits();
            view = ViewOf(image);
        }
        // The image is gone; its pixels are not.
        ASSERT_EQ(view.Width(), 5);
        ASSERT_EQ(view.Height(), 3);
        EXPECT_EQ(reinterpret_cast<const uchar*>(view.Row(0)), memory) << "no copy";
        EXPECT_EQ(view.Pixel(0, 0), qRgb(10, 20, 30));
        EXPECT_EQ(view.Pixel(4, 2), qRgb(1, 2, 3));
    }
    // Another format is made RGB32 first.
    QImage gray(4, 2, QImage::Format_Grayscale8);
    gray.fill(0x80);
    const Pixels converted = ViewOf(gray);
    ASSERT_EQ(converted.Width(), 4);
    EXPECT_EQ(converted.Pixel(3, 1), qRgb(0x80, 0x80, 0x80));
    EXPECT_TRUE(ViewOf(QImage()).IsNull());
}

TEST(ToQImage, WrapsThePixelsOwnMemoryAndKeepsItAlive)
{
    std::optional<Pixels> pixels = Pixels::Make(3, 2);
    pixels->Fill(qRgb(7, 8, 9));
    const Argb* memory = pixels->Row(0);
    const QImage image = ToQImage(*pixels);
    pixels.reset();
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(reinterpret_cast<const Argb*>(image.constBits()), memory) << "no copy";
    EXPECT_EQ(image.pixel(2, 1), qRgb(7, 8, 9));
    // And back: a view of the wrapping image is the same memory again.
    EXPECT_EQ(ViewOf(image).Row(0), memory);
    EXPECT_TRUE(ToQImage(Pixels()).isNull());
}

} // namespace
} // namespace mozarina
