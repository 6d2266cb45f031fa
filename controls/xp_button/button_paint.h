#pragma once

#include "platform/colour.h"
#include "platform/gdi.h"
#include "platform/raster_surface.h"

#include <QRegion>
#include <QString>
#include <array>
#include <optional>

namespace mozarina {

enum class ButtonState : int { Disabled = 0, Normal = 1, Focused = 2, Hot = 3, Pressed = 4 };
inline constexpr int kButtonStateCount = 5;

// One colour per visual state for each role; roles a state does not draw
// hold 0.
struct StateColours {
    using PerState = std::array<Colour, kButtonStateCount>;
    PerState edge {};
    PerState faceTop {};
    PerState faceBottom {};
    PerState topLine1 {};
    PerState topLine2 {};
    PerState bottomLine1 {};
    PerState bottomLine2 {};
    PerState cornerEdge {};
    PerState cornerCurve {};
    PerState cornerInner {};
};
StateColours InitColours();

inline constexpr Colour kInnerFaceTop = 0x00FBFCFC;
inline constexpr Colour kInnerFaceBottom = 0x00E6EBEC;
inline constexpr Colour kDisabledFill = 0x00EAF4F5;
inline constexpr Colour kPressedFill = 0x00DEE3E7;
inline constexpr Colour kDisabledCaption = 0x0092A1A1;

// What drawing keeps between draws.
struct ButtonPaintState {
    ButtonState visualState = ButtonState::Disabled;
    bool paintLocked = false;
    StateColours colours = InitColours();
};

// What a draw reads of the button besides its state.
struct ButtonLook {
    QString caption;
    bool enabled = true;
    Colour foreColor = 0;
    bool focusRect = true;
    bool hasFocus = false;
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

// Draws the whole button of the surface's size in state `k` unless the draw
// is locked. Returns the window shape to apply, or nothing when locked.
std::optional<QRegion> DrawButton(
    RasterSurface& surface, ButtonPaintState& state, ButtonState k, const ButtonLook& look);

} // namespace mozarina
