/*
 * Checks that requested face names lead to the faces installed for them, and that a font's size in
 * points keeps its value and turns into pixels by the device's resolution.
 */
#include "platform/fonts.h"

#include <QFontInfo>
#include <QImage>
#include <gtest/gtest.h>

namespace mozarina {
namespace {

TEST(Fonts, NamedFacesMapToInstalledFaces)
{
    struct Case {
        QString Named;
        QString Installed;
    };
    const Case cases[] = {
        { "Lucida Console", "IPAGothic" },
        { "lucida console", "IPAGothic" },
        { "ＭＳ Ｐゴシック", "IPAPGothic" },
        { "Verdana", "DejaVu Sans" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Named.toStdString());
        EXPECT_EQ(MapFace(c.Named), c.Installed);
        // Installed, so fontconfig gives that face and no stand-in.
        EXPECT_EQ(ActualFace(MakeFont(c.Named, 5)), c.Installed);
    }
    // A name without a mapping comes back unchanged.
    EXPECT_EQ(MapFace("DejaVu Sans Mono"), "DejaVu Sans Mono");
}

TEST(Fonts, PointsBecomeFourThirdsOfAPixel)
{
    // 12 pt at 96 dpi is 16 pixels, on screen and off.
    QImage device(1, 1, QImage::Format_RGB32);
    // 3780 dots per metre times 0.0254 is about 96 dpi, and 12 x 96 / 72 gives the 16 pixels
    // expected below.
    device.setDotsPerMeterX(3780);
    device.setDotsPerMeterY(3780);
    const QFont font = MakeFont("Lucida Console", 12);
    EXPECT_EQ(QFontInfo(font).pointSizeF(), 12.0);
    EXPECT_EQ(QFontInfo(QFont(font, &device)).pixelSize(), 16);
}

} // namespace
} // namespace mozarina
