// The button drawn pixel by pixel in its five states, at the sizes the
// control window uses.

#include "controls/xp_button/button_paint.h"
#include "support/pixel_grid.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <optional>

namespace mozarina {
namespace {

using test_support::HexBlock;
using test_support::MarkGrid;

// Draws buttons into memory surfaces and compares them with colours and shapes worked out here,
// apart from the drawing code. MakeSurface clears each surface to kBack, so a pixel the drawing
// leaves alone can be recognised, and Drawn paints one button on it. RolesOf and Expected supply
// the wanted colour for a position, while the grid helpers turn a whole surface into text, so a
// failed comparison shows the picture. The tests share constants and helpers but no changing
// state. Colours hold red in the low byte and blue in the high one: 0x0000FF is red.
constexpr Colour kBack = 0x00D8E9EC;
constexpr int kH = 25;
// These widths are odd, as is kH, and the focus frame test relies on it: its far corner (W - 4, kH
// - 4) must have an even coordinate sum to be one of the inverted pixels. For width 77 that is 73
// + 21 = 94.
constexpr int kWidths[] = { 197, 57, 77 };
constexpr ButtonState kStates[]
    = { ButtonState::Disabled, ButtonState::Normal, ButtonState::Focused, ButtonState::Hot, ButtonState::Pressed };

const char* Name(ButtonState k)
{
    // Indexed by the numeric value of the state, so the order here must stay that of the
    // enumeration.
    static const char* names[] = { "Disabled", "Normal", "Focused", "Hot", "Pressed" };
    return names[static_cast<int>(k)];
}

// The font belongs to the surface and is not part of ButtonLook, so it has to be set before
// DrawButton puts a caption on it.
RasterSurface MakeSurface(int w, int h)
{
    RasterSurface s(w, h, kBack);
    s.SetFontName(QStringLiteral("ＭＳ Ｐゴシック"));
    s.SetFontSize(9.75f);
    return s;
}

// Keeps the surface and drops the region DrawButton returns; a test of the shape has to call
// DrawButton itself.
RasterSurface Drawn(int w, ButtonState k, const ButtonLook& look = {}, int h = kH)
{
    RasterSurface s = MakeSurface(w, h);
    DrawButton(s, k, look, InitColours());
    return s;
}

// The colours of each role, written out once more here so that a slip in
// the table of the code shows.
struct Roles {
    Colour Edge, FaceTop, TopLine1, TopLine2, BottomLine1, BottomLine2, CornerEdge, CornerCurve, CornerInner;
};
Roles RolesOf(ButtonState k)
{
    switch (k) {
    case ButtonState::Disabled:
        // The zeros are never compared: Expected answers for the flat faces of Disabled and
        // Pressed before it reaches the line and face roles.
        return { 0xBAC7C9, 0, 0, 0, 0, 0, 0x8CB1C4, 0xBDC7CE, 0x8CB1C4 };
    case ButtonState::Normal:
        return { 0x743C00, 0xFBFCFC, 0xFFFFFF, 0xFEFEFE, 0xD6DFE2, 0xC5D0D6, 0x845521, 0xAD967B, 0xA57D52 };
    case ButtonState::Focused:
        return { 0x743C00, 0xF7D3BD, 0xFFE7CE, 0xF7D7BD, 0xE7AE8C, 0xEF826B, 0x845521, 0xAD967B, 0xA57D52 };
    case ButtonState::Hot:
        return { 0x743C00, 0x9CDFE1, 0xCEF3FF, 0x8CDBFF, 0x31B2FF, 0x0096E6, 0x845521, 0xAD967B, 0xA57D52 };
    case ButtonState::Pressed:
        return { 0x743C00, 0, 0, 0, 0, 0, 0x845521, 0xAD967B, 0xA57D52 };
    }
    return {};
}

// What belongs at (x, y) of an empty-captioned button; nothing for
// gradient rows whose value is not worked out below.
std::optional<Colour> Expected(int W, int H, ButtonState k, int x, int y)
{
    // The order of the checks carries the result, because the areas overlap. Pixel (0, 1) is on
    // the left border as well as in a corner, and (1, 1) is on the row of TopLine1, so the corner
    // tests must come before the border and the face rows.
    const Roles r = RolesOf(k);
    const bool left = x == 0, right = x == W - 1, top = y == 0, bottom = y == H - 1;
    if ((left || right) && (top || bottom))
        return kBack; // the four outermost pixels stay as cleared
    struct Corner {
        int X, Y;
        Colour C;
    };
    // Five pixels for each corner, mirrored across both axes. With W = 77 and H = 25, the entry
    // (2, 0) comes back as (74, 0), (2, 24) and (74, 24).
    const Corner corners[] = { { 0, 1, r.CornerCurve }, { 0, 2, r.CornerEdge }, { 1, 0, r.CornerCurve },
        { 1, 1, r.CornerInner }, { 2, 0, r.CornerEdge }, { W - 1, 1, r.CornerCurve }, { W - 1, 2, r.CornerEdge },
        { W - 2, 0, r.CornerCurve }, { W - 2, 1, r.CornerInner }, { W - 3, 0, r.CornerEdge },
        { 0, H - 2, r.CornerCurve }, { 0, H - 3, r.CornerEdge }, { 1, H - 1, r.CornerCurve },
        { 1, H - 2, r.CornerInner }, { 2, H - 1, r.CornerEdge }, { W - 1, H - 2, r.CornerCurve },
        { W - 1, H - 3, r.CornerEdge }, { W - 2, H - 1, r.CornerCurve }, { W - 2, H - 2, r.CornerInner },
        { W - 3, H - 1, r.CornerEdge } };
    for (const Corner& c : corners)
        if (c.X == x && c.Y == y)
            return c.C;
    if (top || bottom || left || right)
        return r.Edge;
    // The disabled face is one flat colour, lines included; the pressed face below is handled the
    // same way.
    if (k == ButtonState::Disabled)
        return 0xEAF4F5;
    if (k == ButtonState::Pressed)
        return 0xDEE3E7;
    if (y == 1)
        return r.TopLine1;
    if (y == 2)
        return r.TopLine2;
    if (y == H - 3)
        return r.BottomLine1;
    if (y == H - 2)
        return r.BottomLine2;
    // The two columns beside each vertical border show the outer gradient, the columns between
    // them the inner one, so the same row has two different answers.
    const bool band = x == 1 || x == 2 || x == W - 3 || x == W - 2;
    if (band && y == 3)
        return r.FaceTop;
    // The middle row is worked out only for height 25, since the gradient step depends on the
    // height. Focused has no value here and falls through to the unchecked result.
    if (band && y == 13 && H == 25) {
        if (k == ButtonState::Normal)
            return RGB(244, 244, 240);
        if (k == ButtonState::Hot)
            return RGB(240, 202, 102);
    }
    if (!band && y == 3)
        return 0xFBFCFC;
    if (!band && y == H - 4 && H == 25)
        return RGB(237, 236, 231); // inner face, one row above its first
    return std::nullopt;
}

TEST(ButtonPaint, EveryStateAndSizeHasItsPixels)
{
    for (int W : kWidths) {
        for (ButtonState k : kStates) {
            SCOPED_TRACE(std::string(Name(k)) + " W=" + std::to_string(W));
            const RasterSurface s = Drawn(W, k);
            int wrong = 0;
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < W; ++x) {
                    // An empty answer means the pixel is not checked, which keeps rows with no
                    // worked value from failing.
                    const auto want = Expected(W, kH, k, x, y);
                    // The counter rises only on a mismatch, as the conditions before it must hold
                    // first. Five pixels at most are printed for each width and state, each with
                    // its surroundings clipped to the surface, while the final check still sees
                    // the full count.
                    if (want && s.GetPixel(x, y) != *want && wrong++ < 5)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << s.GetPixel(x, y)
                                      << ", wants " << *want << "\n"
                                      << HexBlock(s, std::max(0, x - 2), std::max(0, y - 2), std::min(W, x + 3),
                                             std::min(kH, y + 3));
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(ButtonPaint, SideBandsAreTheOuterGradientOnBothSides)
{
    for (ButtonState k : { ButtonState::Normal, ButtonState::Focused, ButtonState::Hot }) {
        const RasterSurface s = Drawn(77, k);
        // Rows 3 to 21 are those left between the two lines at the top and the two at the bottom.
        // For width 77, columns 1, 2, 74 and 75 are the side bands, and 3 and 38 lie on the inner
        // face.
        for (int y = 3; y <= kH - 4; ++y) {
            SCOPED_TRACE(std::string(Name(k)) + " row " + std::to_string(y));
            const Colour c = s.GetPixel(1, y);
            EXPECT_EQ(s.GetPixel(2, y), c);
            EXPECT_EQ(s.GetPixel(74, y), c);
            EXPECT_EQ(s.GetPixel(75, y), c);
            EXPECT_EQ(s.GetPixel(38, y), s.GetPixel(3, y)) << "inner face rows are even";
        }
    }
}

// One checkpoint of a gradient: the colour a whole row should have.
struct GradientRow {
    int Y;
    Colour Ink;
};

TEST(ButtonPaint, GradientRunsFromOneRowBelowToTheTopWithAFloatStep)
{
    struct Case {
        const char* Name;
        Colour Top, Bottom;
        std::vector<GradientRow> Rows;
    };
    // Rows 23 to 3 make 20 steps. For the Normal face green goes from 235 to 252, a step of 0.85,
    // so row 13, ten steps up, is at 243.5 and wants 244; blue goes from 230 to 251, a step of
    // 1.05, and its 240.5 wants 240. In the last case row 8 is at 1.5, which gives 2 with either
    // precision, so row 18 is the one that tells float from double.
    const Case cases[] = {
        { "Normal outer face", 0xFBFCFC, 0xE6EBEC,
            { { 23, 0xE6EBEC }, { 22, RGB(237, 236, 231) }, { 13, RGB(244, 244, 240) }, { 3, 0xFBFCFC } } },
        { "Hot outer face", 0x9CDFE1, 0x30B6FF, { { 23, 0x30B6FF }, { 13, RGB(240, 202, 102) }, { 3, 0x9CDFE1 } } },
        // A step of 0.1 kept as a 32-bit float is a little more than 0.1, so
        // five steps pass 0.5 and round up; in double they would tie and
        // round to the even 0.
        { "float step", RGB(2, 0, 0), RGB(0, 0, 0), { { 18, RGB(1, 0, 0) }, { 8, RGB(2, 0, 0) }, { 23, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RasterSurface s(77, 25, 0xFFFFFF);
        // The right edge is exclusive but the bottom row is itself painted: columns 1 to 75 and
        // rows 3 to 23 change, and row 24 does not.
        DrawGradient(s, { 1, 3, 76, 23 }, c.Top, c.Bottom);
        for (const GradientRow& row : c.Rows) {
            EXPECT_EQ(s.GetPixel(1, row.Y), row.Ink) << "row " << row.Y << "\n" << HexBlock(s, 0, row.Y, 3, row.Y + 1);
            EXPECT_EQ(s.GetPixel(75, row.Y), row.Ink) << "row " << row.Y;
        }
        for (int y = 0; y < 25; ++y) {
            EXPECT_EQ(s.GetPixel(0, y), 0xFFFFFFu) << "left of the rectangle, row " << y;
            EXPECT_EQ(s.GetPixel(76, y), 0xFFFFFFu) << "the right edge is not drawn, row " << y;
        }
        EXPECT_EQ(s.GetPixel(1, 2), 0xFFFFFFu) << "above the top";
        EXPECT_EQ(s.GetPixel(1, 24), 0xFFFFFFu) << "below the first row drawn";
    }
}

TEST(ButtonPaint, GradientWithoutHeightDrawsNothing)
{
    // Covers a bottom equal to the top and two above it. The equal case matters because a gradient
    // with height does paint its bottom row, yet here not even row 5 may change.
    for (int bottom : { 5, 4, 0 }) {
        RasterSurface s(10, 10, 0xFFFFFF);
        DrawGradient(s, { 1, 5, 9, bottom }, 0x000000, 0x0000FF);
        EXPECT_GRID_EQ(MarkGrid(s, [](int, int) { return false; }),
            MarkGrid(s, [&](int x, int y) { return s.GetPixel(x, y) != 0xFFFFFFu; }))
            << "bottom " << bottom;
    }
}

// Pixels that differ between two surfaces of one size.
std::string DiffGrid(const RasterSurface& a, const RasterSurface& b)
{
    // The grid takes its size from the first surface, so both must have the same dimensions.
    return MarkGrid(a, [&](int x, int y) { return a.GetPixel(x, y) != b.GetPixel(x, y); });
}

TEST(ButtonPaint, FocusFrameOnlyInFocusedHotPressedWithFocusAndFocusRect)
{
    for (int W : kWidths) {
        for (ButtonState k : kStates) {
            for (bool hasFocus : { false, true }) {
                for (bool focusRect : { false, true }) {
                    SCOPED_TRACE(std::string(Name(k)) + " W=" + std::to_string(W) + " focus=" + std::to_string(hasFocus)
                        + " rect=" + std::to_string(focusRect));
                    // Both drawings share this look and differ in HasFocus alone, so caption and
                    // face cancel out in the difference and only the frame can remain. When
                    // hasFocus is false the two looks are equal and the grid must be empty.
                    ButtonLook plain { QStringLiteral("&OK"), true, 0, focusRect, false };
                    ButtonLook look = plain;
                    look.HasFocus = hasFocus;
                    const RasterSurface without = Drawn(W, k, plain);
                    const RasterSurface with = Drawn(W, k, look);
                    const bool framed = hasFocus && focusRect
                        && (k == ButtonState::Focused || k == ButtonState::Hot || k == ButtonState::Pressed);
                    const std::string want = MarkGrid(with, [&](int x, int y) {
                        // The frame runs along columns 3 and W - 4 and rows 3 and kH - 4. The
                        // range conditions are needed because x == 3 by itself would hold for the
                        // full height of the button.
                        const bool edge = (x == 3 || x == W - 4 || y == 3 || y == kH - 4) && x >= 3 && x <= W - 4
                            && y >= 3 && y <= kH - 4;
                        return framed && edge && (x + y) % 2 == 0;
                    });
                    ASSERT_GRID_EQ(want, DiffGrid(with, without));
                    if (framed) {
                        // Both corners checked have an even coordinate sum, so they are dots of
                        // the frame and not gaps. Flipping every colour bit keeps a dot visible on
                        // whatever face lies below.
                        EXPECT_EQ(with.GetPixel(3, 3), without.GetPixel(3, 3) ^ 0xFFFFFFu) << "drawn by inverting";
                        EXPECT_EQ(with.GetPixel(W - 4, kH - 4), without.GetPixel(W - 4, kH - 4) ^ 0xFFFFFFu);
                    }
                }
            }
        }
    }
}

// Caption pixels: inside the text rectangle and not of the face.
std::vector<Colour> InkColours(const RasterSurface& s, const RasterSurface& blank)
{
    // The blank surface must show the same state and size with no caption, otherwise face pixels
    // would count as ink. A caption pixel that happens to equal the face is missed.
    std::vector<Colour> ink;
    for (int y = 3; y < s.Height() - 3; ++y)
        for (int x = 3; x < s.Width() - 3; ++x)
            if (s.GetPixel(x, y) != blank.GetPixel(x, y))
                ink.push_back(s.GetPixel(x, y));
    return ink;
}

TEST(ButtonPaint, CaptionColourFollowsEnabledNotTheState)
{
    constexpr Colour kRed = 0x0000FF;
    struct Case {
        // State and Enabled are set separately so that they can contradict each other: Pressed
        // appears once enabled and once not, and only the flag may change the colour.
        ButtonState K;
        bool Enabled;
        Colour Want;
    } const cases[] = {
        { ButtonState::Disabled, false, 0x0092A1A1 },
        { ButtonState::Pressed, true, kRed },
        { ButtonState::Normal, true, kRed },
        { ButtonState::Pressed, false, 0x0092A1A1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.K)) + (c.Enabled ? " enabled" : " disabled"));
        const RasterSurface blank = Drawn(77, c.K, { QString(), c.Enabled, kRed, true, false });
        const RasterSurface s = Drawn(77, c.K, { QStringLiteral("&Cancel"), c.Enabled, kRed, true, false });
        const std::vector<Colour> ink = InkColours(s, blank);
        // Without this an undrawn caption would give an empty list, and the loop below would pass
        // without checking anything.
        ASSERT_GT(ink.size(), 20u);
        for (Colour colour : ink)
            ASSERT_EQ(colour, c.Want) << "\n"
                                      << MarkGrid(
                                             s, [&](int x, int y) { return s.GetPixel(x, y) != blank.GetPixel(x, y); });
    }
}

TEST(ButtonPaint, CaptionStaysPutWhenPressed)
{
    const ButtonLook look { QStringLiteral("変換(&C)"), true, 0, true, false };
    // The text colour is 0 and the outline is 0x743C00, so the mask of zero pixels picks out the
    // caption and leaves the outline aside.
    const RasterSurface normal = Drawn(197, ButtonState::Normal, look);
    const auto black
        = [](const RasterSurface& s) { return MarkGrid(s, [&](int x, int y) { return s.GetPixel(x, y) == 0u; }); };
    for (ButtonState k : { ButtonState::Focused, ButtonState::Hot, ButtonState::Pressed })
        EXPECT_GRID_EQ(black(normal), black(Drawn(197, k, look))) << Name(k);
}

TEST(ButtonPaint, CornersAreTheGridOfTheHeader)
{
    // The four corners of a Hot button side by side, in the letters of
    // button_paint.h; in Hot the outer face (orange, little blue) and the
    // inner face (near white) are told apart by their blue.
    const auto letter = [](Colour c) {
        // Colours with a fixed role are looked up first; only the gradients are judged by blue. At
        // row 3 the side band has blue 0x9C, below 0xA0, while the inner face has 0xFB. Anything
        // between the two limits prints '?' and fails the grid.
        const std::pair<Colour, char> roles[]
            = { { 0x845521, 'E' }, { 0xAD967B, 'C' }, { 0xA57D52, 'I' }, { 0x743C00, 'e' }, { 0xCEF3FF, '1' },
                  { 0x8CDBFF, '2' }, { 0x31B2FF, '3' }, { 0x0096E6, '4' }, { kBack, '.' } };
        for (const auto& [colour, name] : roles)
            if (c == colour)
                return name;
        return BlueOf(c) >= 0xE0 ? 'f' : BlueOf(c) < 0xA0 ? 's' : '?';
    };
    for (int W : kWidths) {
        SCOPED_TRACE(W);
        const RasterSurface s = Drawn(W, ButtonState::Hot);
        // Takes the first four and last four columns, and rows likewise, so one 8 x 8 grid serves
        // every width.
        const int xs[] = { 0, 1, 2, 3, W - 4, W - 3, W - 2, W - 1 };
        const int ys[] = { 0, 1, 2, 3, kH - 4, kH - 3, kH - 2, kH - 1 };
        const std::string corners
            = test_support::CharGrid(8, 8, [&](int i, int j) { return letter(s.GetPixel(xs[i], ys[j])); });
        EXPECT_GRID_EQ(test_support::Rows({
                           ".CEeeEC.",
                           "CI1111IC",
                           "E222222E",
                           "essffsse",
                           "essffsse",
                           "E333333E",
                           "CI4444IC",
                           ".CEeeEC.",
                       }),
            corners);
    }
}

TEST(ButtonPaint, ShapeCutsTheFourOutermostPixels)
{
    for (int W : kWidths) {
        RasterSurface s = MakeSurface(W, kH);
        const QRegion shape = DrawButton(s, ButtonState::Normal, {}, InitColours());
        EXPECT_EQ(shape.boundingRect(), QRect(0, 0, W, kH));
        // Marks the pixels outside the region. The bounding rectangle alone could not show the
        // cut, as it stays the full button when only corner pixels are missing.
        const std::string grid = MarkGrid(s, [&](int x, int y) { return !shape.contains(QPoint(x, y)); });
        const std::string want
            = MarkGrid(s, [&](int x, int y) { return (x == 0 || x == W - 1) && (y == 0 || y == kH - 1); });
        EXPECT_GRID_EQ(want, grid);
    }
}

TEST(ButtonPaint, TinyButtonsDrawWithinTheirSurface)
{
    // The smallest button the size check allows is 7 x 7; smaller surfaces
    // must not be written outside.
    for (int side = 0; side <= 8; ++side) {
        SCOPED_TRACE(side);
        for (ButtonState k : kStates) {
            RasterSurface s = MakeSurface(side, side);
            // Caption, focus rectangle and focus are all switched on, so that each part of the
            // drawing has to cope with sides down to 0.
            DrawButton(s, k, { QStringLiteral("&OK"), true, 0, true, true }, InitColours());
            EXPECT_EQ(s.Width(), side);
        }
    }
    const RasterSurface seven = Drawn(7, ButtonState::Normal, {}, 7);
    EXPECT_EQ(seven.GetPixel(0, 0), kBack);
    EXPECT_EQ(seven.GetPixel(6, 6), kBack);
    // At width 7 the corners take columns 0 to 2 and 4 to 6, so column 3 is the one plain outline
    // pixel left in the top row.
    EXPECT_EQ(seven.GetPixel(3, 0), 0x743C00u);
}

} // namespace
} // namespace mozarina
