/*
 * Paints the whole button, in one of five visual states, into a raster surface and hands back the
 * shape its window should take. DrawButton lays down the outline, the face, the corner pixels, and
 * then the caption and focus frame; the order matters because later layers cover pixels where
 * earlier ones overrun. Its state colours come from the table that InitColours fills, indexed by
 * the state's number.
 */
#include "button_paint.h"

#include "platform/rounding.h"

namespace mozarina {

// Each row lists its colours in the numeric order of ButtonState, because DrawButton uses the
// state itself as the index; reordering the enum means reordering the rows. The zeros under
// Disabled and Pressed are not read, as those two states get a flat fill.
StateColours InitColours()
{
    //                  Disabled    Normal      Focused     Hot         Pressed
    StateColours c;
    c.Edge = { 0x00BAC7C9, 0x00743C00, 0x00743C00, 0x00743C00, 0x00743C00 };
    c.FaceTop = { 0, 0x00FBFCFC, 0x00F7D3BD, 0x009CDFE1, 0 };
    c.FaceBottom = { 0, 0x00E6EBEC, 0x00E7AE8C, 0x0030B6FF, 0 };
    c.TopLine1 = { 0, 0x00FFFFFF, 0x00FFE7CE, 0x00CEF3FF, 0 };
    c.TopLine2 = { 0, 0x00FEFEFE, 0x00F7D7BD, 0x008CDBFF, 0 };
    c.BottomLine1 = { 0, 0x00D6DFE2, 0x00E7AE8C, 0x0031B2FF, 0 };
    c.BottomLine2 = { 0, 0x00C5D0D6, 0x00EF826B, 0x000096E6, 0 };
    c.CornerEdge = { 0x008CB1C4, 0x00845521, 0x00845521, 0x00845521, 0x00845521 };
    c.CornerCurve = { 0x00BDC7CE, 0x00AD967B, 0x00AD967B, 0x00AD967B, 0x00AD967B };
    c.CornerInner = { 0x008CB1C4, 0x00A57D52, 0x00A57D52, 0x00A57D52, 0x00A57D52 };
    return c;
}

void DrawLine(RasterSurface& surface, int x1, int y1, int x2, int y2, Colour colour)
{
    gdi::DeviceContext dc(surface);
    dc.SelectPen(colour);
    dc.MoveToEx(x1, y1);
    dc.LineTo(x2, y2);
}

void FillArea(RasterSurface& surface, const gdi::Rect& rect, Colour colour) { gdi::FillRect(surface, rect, colour); }

void DrawGradient(RasterSurface& surface, const gdi::Rect& rect, Colour top, Colour bottom)
{
    const int h = rect.bottom - rect.top;
    // With no height the step is undefined, so nothing is drawn.
    if (h <= 0)
        return;
    const int a[3] = { int(RedOf(top)), int(GreenOf(top)), int(BlueOf(top)) };
    const int b[3] = { int(RedOf(bottom)), int(GreenOf(bottom)), int(BlueOf(bottom)) };
    float step[3];
    for (int c = 0; c < 3; ++c)
        step[c] = static_cast<float>(double(a[c] - b[c]) / h);
    // Climbs from the bottom row and includes both ends, so h + 1 rows are drawn. For the inner
    // face on a surface 22 high, h is 19 - 3 = 16 and red moves by 1 a row: row 19 gets 236, row 3
    // gets 252.
    for (int i = 0; i <= h; ++i) {
        unsigned v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = static_cast<unsigned>(RoundHalfEven(b[c] + double(i) * double(step[c])));
        const int y = rect.bottom - i;
        DrawLine(surface, rect.left, y, rect.right, y, v[0] + 256 * v[1] + 65536 * v[2]);
    }
}

QRegion DrawButton(RasterSurface& surface, ButtonState k, const ButtonLook& look, const StateColours& c)
{
    const int s = static_cast<int>(k);
    const int W = surface.Width();
    const int H = surface.Height();
    surface.Clear();

    const Colour edge = c.Edge[s];
    DrawLine(surface, 3, 0, W - 3, 0, edge);
    DrawLine(surface, 0, 3, 0, H - 3, edge);
    DrawLine(surface, 3, H - 1, W - 3, H - 1, edge);
    DrawLine(surface, W - 1, 3, W - 1, H - 3, edge);

    if (k == ButtonState::Normal || k == ButtonState::Focused || k == ButtonState::Hot) {
        // The outer face shows only as the side bands left and right of the
        // inner one.
        DrawGradient(surface, { 1, 3, W - 1, H - 2 }, c.FaceTop[s], c.FaceBottom[s]);
        // Both gradients also draw the row at their rectangle's bottom, H - 2 and H - 3, which the
        // bottom lines and corner pixels then cover; the faces must come first.
        DrawGradient(surface, { 3, 3, W - 3, H - 3 }, kInnerFaceTop, kInnerFaceBottom);
        DrawLine(surface, 1, 1, W, 1, c.TopLine1[s]);
        DrawLine(surface, 1, 2, W, 2, c.TopLine2[s]);
        DrawLine(surface, 1, H - 3, W, H - 3, c.BottomLine1[s]);
        DrawLine(surface, 2, H - 2, W - 1, H - 2, c.BottomLine2[s]);
    } else {
        FillArea(surface, { 1, 1, W - 1, H - 1 }, k == ButtonState::Disabled ? kDisabledFill : kPressedFill);
    }

    const Colour E = c.CornerEdge[s];
    const Colour C = c.CornerCurve[s];
    const Colour I = c.CornerInner[s];
    // Painted after the lines, because those at rows 1, 2 and H - 3 run on into column W - 1, and
    // the one at H - 2 crosses the corner pixel at W - 2.
    const struct {
        int X, Y;
        Colour Ink;
    } corners[] = {
        { 0, 1, C }, { 0, 2, E }, { 1, 0, C }, { 1, 1, I }, { 2, 0, E }, // top left
        { W - 1, 1, C }, { W - 1, 2, E }, { W - 2, 0, C }, { W - 2, 1, I }, { W - 3, 0, E }, // top right
        { 0, H - 2, C }, { 0, H - 3, E }, { 1, H - 1, C }, { 1, H - 2, I }, { 2, H - 1, E }, // bottom left
        { W - 1, H - 2, C }, { W - 1, H - 3, E }, { W - 2, H - 1, C }, { W - 2, H - 2, I },
        { W - 3, H - 1, E }, // bottom right
    };
    for (const auto& p : corners)
        surface.SetPixel(p.X, p.Y, p.Ink);

    QRegion shape = gdi::CreateRoundRectRgn(0, 0, W + 1, H + 1, 3, 3);

    const gdi::Rect textRect { 3, 3, W - 3, H - 3 };
    // Set on every draw, since a focus frame leaves the foreground black.
    surface.SetForeColor(look.Enabled ? look.ForeColor : kDisabledCaption);
    gdi::DrawTextA(surface, look.Caption, textRect, gdi::DT_CENTER | gdi::DT_VCENTER | gdi::DT_SINGLELINE);
    if (look.HasFocus && look.FocusRect
        && (k == ButtonState::Focused || k == ButtonState::Hot || k == ButtonState::Pressed)) {
        surface.SetForeColor(0);
        gdi::DrawFocusRect(surface, textRect);
    }
    return shape;
}

} // namespace mozarina
