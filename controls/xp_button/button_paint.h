#pragma once

#include "controls/xp_button/button_state.h"
#include "platform/colour.h"
#include "platform/gdi.h"
#include "platform/raster_surface.h"

#include <QRegion>
#include <QString>
#include <array>

namespace mozarina {

// One colour per visual state for each role; roles a state does not draw
// hold 0.
struct StateColours {
    using PerState = std::array<Colour, kButtonStateCount>;
    PerState Edge {};
    PerState FaceTop {};
    PerState FaceBottom {};
    PerState TopLine1 {};
    PerState TopLine2 {};
    PerState BottomLine1 {};
    PerState BottomLine2 {};
    PerState CornerEdge {};
    PerState CornerCurve {};
    PerState CornerInner {};
};
StateColours InitColours();

inline constexpr Colour kInnerFaceTop = 0x00FBFCFC;
inline constexpr Colour kInnerFaceBottom = 0x00E6EBEC;
inline constexpr Colour kDisabledFill = 0x00EAF4F5;
inline constexpr Colour kPressedFill = 0x00DEE3E7;
inline constexpr Colour kDisabledCaption = 0x0092A1A1;

// What a draw reads of the button besides its state.
struct ButtonLook {
    QString Caption;
    bool Enabled = true; // the caption's colour follows the property, not the state
    Colour ForeColor = 0;
    bool FocusRect = true;
    bool HasFocus = false;
};

// A one-pixel line in `colour` from (x1, y1), stopping before (x2, y2).
void DrawLine(RasterSurface& surface, int x1, int y1, int x2, int y2, Colour colour);
// Fills columns left .. right - 1, rows top .. bottom - 1.
void FillArea(RasterSurface& surface, const gdi::Rect& rect, Colour colour);
// Rows from rect.bottom (in `bottom`, one row below the rectangle) up to
// rect.top (in `top`), each a line from rect.left stopping before
// rect.right; channels step by a 32-bit float per row. Height 0 or less
// draws nothing.
void DrawGradient(RasterSurface& surface, const gdi::Rect& rect, Colour top, Colour bottom);

// Draws the whole button in state `k` over the whole surface, which it
// clears first, and returns the shape the button's window takes: every pixel
// but the four outermost corners. Writes nothing but the surface's pixels
// and its foreground colour (the caption's, or black after a focus frame).
//
// Outline (e), face and corners, top-left and bottom-right, at W x H; the
// other two corners mirror these. The letters are the roles of
// StateColours: E CornerEdge, C CornerCurve, I CornerInner; e Edge, from
// x = 3 to W - 4 along the top and bottom and y = 3 to H - 4 down the sides;
// 1 and 2 TopLine1 and TopLine2, 3 and 4 BottomLine1 and BottomLine2; s the
// outer face, FaceTop to FaceBottom (the side bands of the focus and hot
// colours); f the inner face, kInnerFaceTop to kInnerFaceBottom; '.' is
// left as cleared and shows nowhere, being outside the shape.
//
//          x: 0 1 2 3              x: W-4 W-3 W-2 W-1
//     y = 0   . C E e     y = H - 4     f   s   s   e
//     y = 1   C I 1 1     y = H - 3     3   3   3   E
//     y = 2   E 2 2 2     y = H - 2     4   4   I   C
//     y = 3   e s s f     y = H - 1     e   E   C   .
//
// In Disabled and Pressed one flat fill (kDisabledFill, kPressedFill) takes
// the place of 1 to 4, s and f. The caption is one line centred in the
// rectangle 3, 3 .. W - 3, H - 3 in ForeColor (kDisabledCaption when not
// Enabled), the same in every state; the dotted focus frame, by inverting,
// is drawn on that rectangle only in Focused, Hot and Pressed while the
// button HasFocus and FocusRect is on.
QRegion DrawButton(RasterSurface& surface, ButtonState k, const ButtonLook& look, const StateColours& colours);

} // namespace mozarina
