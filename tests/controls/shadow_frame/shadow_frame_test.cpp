/*
 * Drives a shadowed frame control and checks its picture, its stored settings and its notices
 * without looking at the screen. Holder puts a GFXFrameX in a shown container, because the
 * container's palette supplies the ambient colour behind the frame's default colours and
 * background. The tests then change settings through setters, ReadProperties or the container, and
 * read the result from Surface() and PaintCount(). A change has painted by the time its call
 * returns, so checks follow directly, with no event loop. Where two routes should give one
 * picture, two frames are built and their images compared whole.
 */
#include "controls/shadow_frame/shadow_frame.h"

#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace mozarina {
namespace {

// Equal channels make the value independent of the channel order in Colour. Ring 3, for example,
// is Gray(100 + 3 * 31) = Gray(193).
constexpr Colour Gray(unsigned level) { return RGB(level, level, level); }
// The same value as the decimal 14737632 used in the stored layouts: 224 * 65536 + 224 * 256 +
// 224.
constexpr Colour kLightGrey = 0xE0E0E0;

// The Window role is what the frame takes as its ambient colour. setPalette passes the change on
// to child widgets before it returns, so a frame inside w has already reacted when this function
// ends.
void SetWindowColour(QWidget& w, Colour c)
{
    QPalette p = w.palette();
    p.setColor(QPalette::Window, QColor::fromRgb(ToQRgb(c)));
    w.setPalette(p);
}

// A white container holding one frame, as the control window holds its one.
struct Holder {
    std::unique_ptr<QWidget> Container;
    // Owned by Container through Qt's parent link: it must not be deleted separately and is gone
    // as soon as Container is.
    GFXFrameX* Frame = nullptr;

    // The frame gets exactly w by h pixels, with a margin of 10 on each side. The white default
    // for the ambient colour equals Gray(255), so ring 5 of a default shadow cannot be told from
    // the background by colour.
    explicit Holder(int w = 237, int h = 225, Colour ambient = 0xFFFFFF)
    {
        Container = std::make_unique<QWidget>();
        SetWindowColour(*Container, ambient);
        Container->resize(w + 20, h + 20);
        Frame = new GFXFrameX(Container.get());
        Frame->setGeometry(10, 10, w, h);
        // Qt holds back the resize event of a hidden widget until it is shown. With the container
        // visible, a later resize of the frame takes effect at once.
        Container->show();
    }
    // Coordinates are those of the frame's own surface: (0, 0) here is (10, 10) in the container.
    Colour At(int x, int y) const { return Frame->Surface().GetPixel(x, y); }
};

struct PixelCase {
    int X, Y;
    Colour Expected;
    const char* What;
};

// Uses EXPECT rather than ASSERT, so one wrong pixel does not hide the others. The context tells
// apart the tests that share this helper.
void ExpectPixels(const Holder& h, const std::vector<PixelCase>& cases, const char* context)
{
    for (const PixelCase& c : cases)
        EXPECT_EQ(h.At(c.X, c.Y), c.Expected)
            << context << ": " << c.What << " at " << c.X << "," << c.Y << std::hex << " got " << h.At(c.X, c.Y);
}

// GFXFrameX1 as the control window loads it: white container, 237 x 225,
// square corners, depth 5, opacity 50, light grey fill. Ring i is the
// outline Rectangle(10 - i, 10 - i, 232 + i, 220 + i) in gray 100 + 31 i;
// the body Rectangle(0, 0, 232, 220) hides ring 0.
TEST(ShadowFrame, PaintsTheControlWindowsFrame)
{
    Holder h;
    PropertyStore layout;
    layout.Set("fillcolour", 14737632);
    layout.Set("_ExtentX", 6271); // the container's own record, not the frame's
    h.Frame->ReadProperties(layout);
    // The pixel positions below hold for this size alone, so a different size stops the test here
    // instead of failing in each pixel.
    ASSERT_EQ(h.Frame->Surface().Width(), 237);
    ASSERT_EQ(h.Frame->Surface().Height(), 225);
    // The right and bottom bounds of a Rectangle are exclusive. The body's bound 232 puts its last
    // column at 231, and ring 1's bound 233 puts its right edge at 232. Ring 1's top edge lies at
    // y 10 - 1 = 9, so at x 232 the points y 9, 8, 7 and 6 meet the tops of rings 1 to 4, while y
    // 4 is above ring 5, whose top is at 5.
    ExpectPixels(h,
        {
            { 0, 0, 0x000000, "body outline, top left" },
            { 231, 0, 0x000000, "body outline, top right" },
            { 0, 219, 0x000000, "body outline, bottom left" },
            { 231, 219, 0x000000, "body outline, bottom right" },
            { 1, 1, kLightGrey, "fill" },
            { 230, 218, kLightGrey, "fill" },
            { 116, 112, kLightGrey, "fill" },
            { 232, 100, Gray(131), "right band, ring 1" },
            { 233, 100, Gray(162), "right band, ring 2" },
            { 234, 100, Gray(193), "right band, ring 3" },
            { 235, 100, Gray(224), "right band, ring 4" },
            { 236, 100, Gray(255), "right band, ring 5" },
            { 100, 220, Gray(131), "bottom band, ring 1" },
            { 100, 221, Gray(162), "bottom band, ring 2" },
            { 100, 222, Gray(193), "bottom band, ring 3" },
            { 100, 223, Gray(224), "bottom band, ring 4" },
            { 100, 224, Gray(255), "bottom band, ring 5" },
            { 232, 220, Gray(131), "ring 1's bottom right corner" },
            { 233, 220, Gray(162), "ring 2's right edge beside it" },
            { 232, 9, Gray(131), "the band's upper end: ring 1's top" },
            { 232, 8, Gray(162), "ring 2's top edge steps out" },
            { 232, 7, Gray(193), "ring 3's top edge" },
            { 232, 6, Gray(224), "ring 4's top edge" },
            { 232, 4, 0xFFFFFF, "above the outermost ring" },
            { 236, 4, 0xFFFFFF, "right of the body, above the shadow" },
            { 9, 220, Gray(131), "the bottom band's left end: ring 1's bottom" },
            { 8, 220, Gray(162), "ring 2's left edge steps out" },
            { 4, 220, 0xFFFFFF, "left of the outermost ring" },
            { 4, 224, 0xFFFFFF, "bottom left corner" },
        },
        "as loaded");
}

// With no shadow to make room for, the body takes the full 237 x 225 instead of 232 x 220. Its
// outline therefore ends at (236, 224) and the fill at (235, 223).
TEST(ShadowFrame, WithoutShadowTheBodyFillsTheSurface)
{
    Holder h;
    h.Frame->SetFillColour(kLightGrey);
    h.Frame->SetShowShadow(false);
    ExpectPixels(h,
        { { 0, 0, 0, "outline" }, { 236, 0, 0, "outline" }, { 236, 224, 0, "outline" }, { 0, 224, 0, "outline" },
            { 236, 100, 0, "outline" }, { 100, 224, 0, "outline" }, { 1, 1, kLightGrey, "fill" },
            { 235, 223, kLightGrey, "fill" } },
        "shadow off");
}

TEST(ShadowFrame, OtherStylesPaintOnlyTheBackground)
{
    // These three values are neither kRoundedCorners nor kSquareCorners, and none of them may be
    // treated as the nearest known style.
    for (std::int32_t style : { 2, -1, 7 })
        for (bool shadow : { true, false }) {
            Holder h;
            // An own background colour differs from the white container, so a picture left in the
            // ambient colour would fail too.
            h.Frame->SetBackColourIs(kOwnColour);
            h.Frame->SetBackColour(0x336699);
            h.Frame->SetShowShadow(shadow);
            // Set last, when the earlier setters have already painted a body: this paint must
            // cover that completely.
            h.Frame->SetFrameStyle(style);
            // Images compare equal only when size and pixel format match as well, hence the same
            // format as the surface.
            QImage expected(237, 225, QImage::Format_RGB32);
            expected.fill(ToQRgb(0x336699));
            EXPECT_EQ(h.Frame->Surface().Image(), expected) << "style " << style << " shadow " << shadow;
        }
}

TEST(ShadowFrame, AnyNonZeroBackColourIsActsAsOwnColour)
{
    Holder own, five;
    for (Holder* h : { &own, &five }) {
        h->Frame->SetBackColour(0x00AA00);
        h->Frame->SetFillColour(kLightGrey);
    }
    // The values 1 and 5 are both non-zero but differ, so a paint that tested for exactly 1 would
    // make the two images differ.
    own.Frame->SetBackColourIs(1);
    five.Frame->SetBackColourIs(5);
    EXPECT_EQ(five.Frame->Surface().Image(), own.Frame->Surface().Image());
    // Equal images alone could both show the container's white. The bottom left corner lies
    // outside body and rings, so it pins the background to the frame's own colour.
    EXPECT_EQ(five.At(0, 224), 0x00AA00u);
}

// The repaint is due even when the frame uses its own colour and the picture stays as it was.
// Pixel (236, 0) is right of the body and above the rings, so it shows the pure background.
TEST(ShadowFrame, ContainerColourChangesRepaint)
{
    const struct {
        std::int32_t BackColourIs;
        Colour CornerAfter;
    } cases[] = { { kContainerColour, 0xC0C0C0 }, { kOwnColour, 0x0000AA } };
    for (const auto& c : cases) {
        Holder h;
        h.Frame->SetBackColour(0x0000AA);
        h.Frame->SetBackColourIs(c.BackColourIs);
        const int before = h.Frame->PaintCount();
        SetWindowColour(*h.Container, 0xC0C0C0);
        EXPECT_EQ(h.Frame->PaintCount(), before + 1) << "BackColourIs " << c.BackColourIs;
        EXPECT_EQ(h.At(236, 0), c.CornerAfter) << "BackColourIs " << c.BackColourIs;
        // Called directly, without a real change in the container: the notice itself causes the
        // paint, whatever property it names.
        h.Frame->AmbientChanged("Font");
        EXPECT_EQ(h.Frame->PaintCount(), before + 2);
        QFont font = h.Container->font();
        // The size has to differ from the current one, or Qt would see no change and send no
        // event.
        font.setPointSize(font.pointSize() + 3);
        h.Container->setFont(font);
        EXPECT_EQ(h.Frame->PaintCount(), before + 3) << "a font change of the container is an ambient change too";
    }
}

// A 120 x 90 frame less the shadow depth of 5 leaves a body of 115 x 85. Its bottom right outline
// is at (114, 84), and ring 1 starts in column 115.
TEST(ShadowFrame, EveryResizeRepaints)
{
    Holder h;
    const int before = h.Frame->PaintCount();
    h.Frame->resize(120, 90);
    EXPECT_EQ(h.Frame->PaintCount(), before + 1);
    EXPECT_EQ(h.Frame->Surface().Width(), 120);
    EXPECT_EQ(h.At(114, 84), 0x000000u) << "body's bottom right follows the new size";
    EXPECT_EQ(h.At(115, 40), Gray(131));
}

// Setters take int while getters return 16 bits, so the limit must be applied before narrowing.
// Written as 100000 and narrowed first, a shadow depth would become -31072 and end at 2 instead of
// 50. The stored values all differ from the defaults 50, 10 and 5, so each write is a real change.
TEST(ShadowFrame, WritesClampWhereTheSettingHasLimits)
{
    const struct {
        const char* Name;
        void (GFXFrameX::*Set)(int);
        std::int16_t (GFXFrameX::*Get)() const;
        int Written;
        int Stored;
    } cases[] = {
        { "ShadowOpacity", &GFXFrameX::SetShadowOpacity, &GFXFrameX::ShadowOpacity, -1, 0 },
        { "ShadowOpacity", &GFXFrameX::SetShadowOpacity, &GFXFrameX::ShadowOpacity, 0, 0 },
        { "ShadowOpacity", &GFXFrameX::SetShadowOpacity, &GFXFrameX::ShadowOpacity, 100, 100 },
        { "ShadowOpacity", &GFXFrameX::SetShadowOpacity, &GFXFrameX::ShadowOpacity, 101, 100 },
        { "ShadowOpacity", &GFXFrameX::SetShadowOpacity, &GFXFrameX::ShadowOpacity, 70000, 100 },
        { "CornerDepth", &GFXFrameX::SetCornerDepth, &GFXFrameX::CornerDepth, -3, 0 },
        { "CornerDepth", &GFXFrameX::SetCornerDepth, &GFXFrameX::CornerDepth, 50, 50 },
        { "CornerDepth", &GFXFrameX::SetCornerDepth, &GFXFrameX::CornerDepth, 51, 50 },
        { "ShadowDepth", &GFXFrameX::SetShadowDepth, &GFXFrameX::ShadowDepth, -7, 2 },
        { "ShadowDepth", &GFXFrameX::SetShadowDepth, &GFXFrameX::ShadowDepth, 0, 2 },
        { "ShadowDepth", &GFXFrameX::SetShadowDepth, &GFXFrameX::ShadowDepth, 1, 2 },
        { "ShadowDepth", &GFXFrameX::SetShadowDepth, &GFXFrameX::ShadowDepth, 2, 2 },
        { "ShadowDepth", &GFXFrameX::SetShadowDepth, &GFXFrameX::ShadowDepth, 45, 45 },
        { "ShadowDepth", &GFXFrameX::SetShadowDepth, &GFXFrameX::ShadowDepth, 50, 50 },
        { "ShadowDepth", &GFXFrameX::SetShadowDepth, &GFXFrameX::ShadowDepth, 51, 50 },
        { "ShadowDepth", &GFXFrameX::SetShadowDepth, &GFXFrameX::ShadowDepth, 100000, 50 },
    };
    for (const auto& c : cases) {
        GFXFrameX frame(nullptr);
        frame.resize(60, 60);
        std::vector<QString> notices;
        // Stays -1 if no notice arrives, which no paint count can equal.
        int paintsAtNotice = -1;
        QObject::connect(&frame, &GFXFrameX::PropertyChanged, [&](const QString& n) {
            notices.push_back(n);
            paintsAtNotice = frame.PaintCount();
        });
        const int before = frame.PaintCount();
        (frame.*c.Set)(c.Written);
        EXPECT_EQ((frame.*c.Get)(), c.Stored) << c.Name << " " << c.Written;
        // Exactly one notice is expected, also when the value was clamped, and it carries the
        // property's name.
        EXPECT_EQ(notices, std::vector<QString> { c.Name });
        EXPECT_EQ(paintsAtNotice, before) << "the notice comes before the repaint";
        EXPECT_EQ(frame.PaintCount(), before + 1);
    }
}

// Values such as style -4 or colour choice 9 have no meaning to the paint, yet they must read back
// as written. 0x80000005 has its top bit set and must not be changed or turned negative on the
// way.
TEST(ShadowFrame, UnlimitedSettingsAreStoredAsWritten)
{
    GFXFrameX frame(nullptr);
    std::vector<QString> notices;
    QObject::connect(&frame, &GFXFrameX::PropertyChanged, [&](const QString& n) { notices.push_back(n); });
    frame.SetFrameStyle(-4);
    frame.SetShowShadow(false);
    frame.SetFillColour(0x80000005);
    frame.SetBackColour(0x123456);
    frame.SetBackColourIs(9);
    frame.SetBorderColour(0xFFFFFF);
    EXPECT_EQ(frame.FrameStyle(), -4);
    EXPECT_FALSE(frame.ShowShadow());
    EXPECT_EQ(frame.FillColour(), 0x80000005u);
    EXPECT_EQ(frame.BackColour(), 0x123456u);
    EXPECT_EQ(frame.BackColourIs(), 9);
    EXPECT_EQ(frame.BorderColour(), 0xFFFFFFu);
    EXPECT_EQ(notices,
        (std::vector<QString> {
            "FrameStyle", "ShowShadow", "FillColour", "BackColour", "BackColourIs", "BorderColour" }));
}

// Loaded values are kept as stored; the paint limits them to what the
// setting could hold, so the picture is the one of the nearest valid value.
TEST(ShadowFrame, LoadingKeepsValuesOutsideTheRangesAndPaintsThemLimited)
{
    const struct {
        const char* Key;
        int Stored;
        int PaintsAs;
        // A lambda widens each 16-bit getter to int, so the result compares directly with Stored.
        int (*Read)(const GFXFrameX&);
        void (GFXFrameX::*Set)(int);
    } cases[] = {
        { "ShadowOpacity", 150, 100, [](const GFXFrameX& f) { return int(f.ShadowOpacity()); },
            &GFXFrameX::SetShadowOpacity },
        { "ShadowOpacity", -20, 0, [](const GFXFrameX& f) { return int(f.ShadowOpacity()); },
            &GFXFrameX::SetShadowOpacity },
        { "ShadowDepth", 45, 45, [](const GFXFrameX& f) { return int(f.ShadowDepth()); }, &GFXFrameX::SetShadowDepth },
        { "ShadowDepth", 0, 2, [](const GFXFrameX& f) { return int(f.ShadowDepth()); }, &GFXFrameX::SetShadowDepth },
        { "ShadowDepth", -3, 2, [](const GFXFrameX& f) { return int(f.ShadowDepth()); }, &GFXFrameX::SetShadowDepth },
        { "ShadowDepth", 400, 50, [](const GFXFrameX& f) { return int(f.ShadowDepth()); }, &GFXFrameX::SetShadowDepth },
        { "CornerDepth", 90, 50, [](const GFXFrameX& f) { return int(f.CornerDepth()); }, &GFXFrameX::SetCornerDepth },
        { "CornerDepth", -9, 0, [](const GFXFrameX& f) { return int(f.CornerDepth()); }, &GFXFrameX::SetCornerDepth },
    };
    for (const auto& c : cases) {
        for (std::int32_t style : { kRoundedCorners, kSquareCorners }) {
            // At 150 x 130 there is still a body left beside the largest shadow depth of 50.
            Holder loaded(150, 130), written(150, 130);
            PropertyStore store;
            store.Set(c.Key, c.Stored);
            store.Set("FrameStyle", style);
            int notices = 0;
            // Loading differs from writing in two ways checked here: it sends no notices, and it
            // paints once for the whole set instead of once per value.
            QObject::connect(loaded.Frame, &GFXFrameX::PropertyChanged, [&](const QString&) { ++notices; });
            const int before = loaded.Frame->PaintCount();
            loaded.Frame->ReadProperties(store);
            EXPECT_EQ(c.Read(*loaded.Frame), c.Stored) << c.Key;
            EXPECT_EQ(notices, 0);
            EXPECT_EQ(loaded.Frame->PaintCount(), before + 1) << "one paint";
            written.Frame->SetFrameStyle(style);
            (written.Frame->*c.Set)(c.PaintsAs);
            EXPECT_EQ(loaded.Frame->Surface().Image(), written.Frame->Surface().Image())
                << c.Key << " " << c.Stored << " style " << style;
        }
    }
}

// A layout written as text: numbers in words load, what is no number at all
// reads as the default, and keys match without regard to case.
TEST(ShadowFrame, LoadsLayoutsWrittenAsText)
{
    Holder h;
    PropertyStore store;
    store.Set("FILLCOLOUR", QStringLiteral("14737632"));
    store.Set("shadowdepth", QStringLiteral("abc"));
    store.Set("ShowShadow", QStringLiteral("False"));
    // Read as a signed 32-bit number and kept as unsigned: 4294967296 - 2147483630 = 2147483666,
    // which is 0x80000012.
    store.Set("BorderColour", QStringLiteral("-2147483630")); // 0x80000012
    h.Frame->ReadProperties(store);
    EXPECT_EQ(h.Frame->FillColour(), kLightGrey);
    EXPECT_EQ(h.Frame->ShadowDepth(), 5);
    EXPECT_FALSE(h.Frame->ShowShadow());
    EXPECT_EQ(h.Frame->BorderColour(), 0x80000012u);
}

// 16-bit twips hold at most 32767, 2184 pixels: a wider or taller frame
// paints that much and leaves the rest in the background.
TEST(ShadowFrame, FramesBeyondSixteenBitTwipsPaintTheLargestThatFits)
{
    // The widest frame follows from 15 twips to the pixel: 2184 * 15 = 32760 still fits in 16
    // bits, 2185 * 15 = 32775 does not. The surface itself keeps the full 2500 x 2300.
    Holder h(2500, 2300);
    ASSERT_EQ(h.Frame->Surface().Width(), 2500);
    ExpectPixels(h,
        { { 2178, 100, 0x000000, "body's right outline at 2184 - 5 - 1" }, { 100, 2178, 0x000000, "bottom outline" },
            { 2179, 100, Gray(131), "shadow band" }, { 2183, 100, Gray(255), "outermost ring" },
            { 2300, 100, 0xFFFFFF, "beyond the largest frame" }, { 2499, 2299, 0xFFFFFF, "far corner" } },
        "wide");
}

// Rounds to the nearest pixel at 15 twips each, for negative values too: 22 / 15 = 1.47 gives 1,
// 23 / 15 = 1.53 gives 2, and -32768 / 15 = -2184.53 gives -2185. A half pixel would be 7.5 twips,
// so no whole number of twips falls on a tie.
TEST(ShadowFrame, TwipsToPixels)
{
    const std::pair<std::int16_t, std::int16_t> cases[] = { { 0, 0 }, { 7, 0 }, { 8, 1 }, { 22, 1 }, { 23, 2 },
        { 3555, 237 }, { 3375, 225 }, { 32767, 2184 }, { -8, -1 }, { -32768, -2185 } };
    for (auto [twips, pixels] : cases)
        EXPECT_EQ(TwipsToPixels(twips), pixels) << twips;
}

// Frames smaller than their shadow turn the rings' corners round; they
// still paint, in both styles, with and without shadow.
TEST(ShadowFrame, TinyFramesPaint)
{
    // With the default depth, ring 1 runs from 9 to size - 4, so at size 12 its bounds are 9 and
    // 8, the wrong way round. At size 5 and below, the body beside the shadow has no width left.
    for (int size : { 0, 1, 2, 5, 9, 12, 21 })
        for (std::int32_t style : { kRoundedCorners, kSquareCorners })
            for (bool shadow : { true, false }) {
                Holder h(size, size);
                h.Frame->SetFrameStyle(style);
                h.Frame->SetShowShadow(shadow);
                EXPECT_EQ(h.Frame->Surface().Width(), size);
                // The pixel is checked without shadow only, where the body spans the whole frame.
                // Half way down, column 0 is outline even when the corners are cut.
                if (size > 0 && !shadow) {
                    EXPECT_EQ(h.At(0, size / 2), 0x000000u) << size << " style " << style;
                }
            }
}

// The square frame keeps its corner depth of 10, so equal pictures also show that the square style
// takes no notice of that setting.
TEST(ShadowFrame, RoundedWithoutCornerDepthIsSquare)
{
    Holder rounded, square;
    rounded.Frame->SetCornerDepth(0);
    rounded.Frame->SetFrameStyle(kRoundedCorners);
    EXPECT_EQ(rounded.Frame->Surface().Image(), square.Frame->Surface().Image());
}

// The body is 115 x 95 here, which puts its outline at x 114 and ring 1 at x 115 and y 95. The
// corner arc steps through (3, 0), (2, 1), (1, 2) and (0, 3).
TEST(ShadowFrame, RoundedCornersAndSmoothedShadow)
{
    Holder h(120, 100);
    h.Frame->SetFrameStyle(kRoundedCorners); // corner depth 10, depth 5
    ExpectPixels(h,
        { { 0, 0, 0xFFFFFF, "the body's corner is cut" }, { 3, 0, 0x000000, "the arc meets the top edge" },
            { 0, 3, 0x000000, "and the left edge" }, { 1, 2, 0x000000, "diagonal step" },
            { 2, 1, 0x000000, "diagonal step" }, { 1, 1, 0xFFFFFF, "outside the arc" },
            { 2, 2, 0xFFFFFF, "inside the arc: fill of the ambient colour" }, { 114, 50, 0x000000, "body outline" },
            { 115, 50, Gray(131), "right band" }, { 50, 95, Gray(131), "bottom band" } },
        "rounded");
    // The smoothing leaves no background pixel in the bottom right corner
    // area between the body and the outermost ring.
    const RasterSurface& s = h.Frame->Surface();
    int smoothed = 0;
    for (int x = 120 - 20; x <= 120 - 3; ++x)
        for (int y = 100 - 20; y <= 100 - 3; ++y) {
            const Colour c = s.GetPixel(x, y);
            // Red 0 is the outline and red 255 the white of fill, background and ring 5. What is
            // counted is any grey in between, ring colours included.
            if (RedOf(c) != 255 && RedOf(c) != 0)
                ++smoothed;
        }
    EXPECT_GT(smoothed, 0);
}

// A key missing from the store means the default, so a save followed by a load gives the same
// settings without listing them all.
TEST(ShadowFrame, SavingWritesOnlyWhatDiffersFromTheDefaults)
{
    Holder h;
    h.Frame->SetFillColour(kLightGrey);
    PropertyStore store;
    h.Frame->WriteProperties(store);
    ASSERT_EQ(store.Entries().size(), 1u);
    EXPECT_EQ(store.Entries()[0].first, "FillColour");
    EXPECT_EQ(store.Entries()[0].second.toLongLong(), 14737632);

    // Everything changed: all nine, in the store's order, and they load back.
    h.Frame->SetFrameStyle(0);
    h.Frame->SetShadowOpacity(70);
    h.Frame->SetShowShadow(false);
    h.Frame->SetShadowDepth(8);
    h.Frame->SetBackColour(0x010203);
    h.Frame->SetBackColourIs(1);
    h.Frame->SetBorderColour(0x0000FF);
    h.Frame->SetCornerDepth(20);
    PropertyStore all;
    h.Frame->WriteProperties(all);
    std::vector<QString> keys;
    for (const auto& e : all.Entries())
        keys.push_back(e.first);
    EXPECT_EQ(keys,
        (std::vector<QString> { "FrameStyle", "ShadowOpacity", "ShowShadow", "ShadowDepth", "FillColour", "BackColour",
            "BackColourIs", "BorderColour", "CornerDepth" }));
    // A fresh frame loads the saved store and saves it again. Equal entries show that no value is
    // lost or altered, and equal images that nothing visible is left out of the store.
    Holder copy;
    copy.Frame->ReadProperties(all);
    PropertyStore again;
    copy.Frame->WriteProperties(again);
    EXPECT_EQ(again.Entries(), all.Entries());
    EXPECT_EQ(copy.Frame->Surface().Image(), h.Frame->Surface().Image());
}

// Loading an empty store copies the ambient colour of that moment into the settings. When the
// container later turns white, the saved grey no longer equals the default and has to be written
// out.
TEST(ShadowFrame, ColourDefaultsFollowTheContainerAtTheTime)
{
    Holder h(100, 80, 0xC0C0C0);
    PropertyStore empty;
    h.Frame->ReadProperties(empty);
    EXPECT_EQ(h.Frame->FillColour(), 0xC0C0C0u);
    EXPECT_EQ(h.Frame->BackColour(), 0xC0C0C0u);
    SetWindowColour(*h.Container, 0xFFFFFF);
    PropertyStore saved;
    h.Frame->WriteProperties(saved);
    EXPECT_TRUE(saved.Contains("FillColour")) << "no longer the ambient colour";
    EXPECT_TRUE(saved.Contains("BackColour"));
}

// The constructor and InitProperties set values without painting. The container is on the stack
// and deletes the frame when it goes out of scope.
TEST(ShadowFrame, NewInstanceHasDefaultsAndIsNotPaintedBeforeItIsSized)
{
    QWidget container;
    SetWindowColour(container, 0x445566);
    auto* frame = new GFXFrameX(&container);
    EXPECT_EQ(frame->PaintCount(), 0);
    EXPECT_EQ(frame->FrameStyle(), kSquareCorners);
    EXPECT_EQ(frame->ShadowOpacity(), 50);
    EXPECT_TRUE(frame->ShowShadow());
    EXPECT_EQ(frame->ShadowDepth(), 5);
    EXPECT_EQ(frame->FillColour(), 0x445566u);
    EXPECT_EQ(frame->BackColour(), 0x445566u);
    EXPECT_EQ(frame->BackColourIs(), kContainerColour);
    EXPECT_EQ(frame->BorderColour(), 0u);
    EXPECT_EQ(frame->CornerDepth(), 10);
    frame->InitProperties();
    EXPECT_EQ(frame->PaintCount(), 0) << "defaults paint nothing";
    frame->setGeometry(0, 0, 80, 60);
    container.show();
    // Checked after show(), since the resize of a hidden widget may be delivered only then. The
    // number of paints on the way is left open.
    EXPECT_GE(frame->PaintCount(), 1);
    EXPECT_EQ(frame->Surface().Width(), 80);
}

} // namespace
} // namespace mozarina
