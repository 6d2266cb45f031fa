#pragma once

#include "colour.h"
#include "raster_surface.h"

#include <QRegion>
#include <QString>
#include <optional>

namespace mozarina::gdi {

// A rectangle as the drawing calls take it: columns left .. right - 1 and
// rows top .. bottom - 1 are inside.
// NOLINTBEGIN(readability-identifier-naming): the window system's own field names
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
// NOLINTEND(readability-identifier-naming)

// The drawing state of a surface: a one-pixel solid pen, an optional solid
// brush (none = outlines only) and the current point of MoveToEx/LineTo.
class DeviceContext {
public:
    explicit DeviceContext(RasterSurface& surface)
        : m_Surface(surface)
    {
    }
    RasterSurface& Surface() { return m_Surface; }

    Colour Pen() const { return m_Pen; }
    void SelectPen(Colour c) { m_Pen = c; }
    std::optional<Colour> Brush() const { return m_Brush; }
    void SelectBrush(std::optional<Colour> c) { m_Brush = c; }

    void MoveToEx(int x, int y)
    {
        m_X = x;
        m_Y = y;
    }
    // Covers the current point and stops one pixel before (x, y), which
    // becomes the current point. Any direction; Bresenham for slopes.
    void LineTo(int x, int y);

private:
    RasterSurface& m_Surface;
    Colour m_Pen = 0x000000;
    std::optional<Colour> m_Brush;
    int m_X = 0;
    int m_Y = 0;
};

// Fills columns left .. right - 1, rows top .. bottom - 1; an empty or
// inverted rectangle fills nothing.
void FillRect(RasterSurface& surface, const Rect& rect, Colour colour);

// Outline in the pen over columns left .. right - 1 and rows
// top .. bottom - 1 (column right and row bottom stay untouched), filled
// inside the outline with the brush if any. Swapped corners are put in
// order; a figure without width or height draws nothing.
bool Rectangle(DeviceContext& dc, int left, int top, int right, int bottom);
// As Rectangle, with each corner rounded by an ellipse `ellipseWidth` wide
// and `ellipseHeight` high: a corner pixel belongs to the figure when its
// centre lies within that ellipse, and the arcs are one pixel thin and
// 8-connected. An ellipse larger than the figure is cut down to it; one 0
// wide or high leaves square corners.
bool RoundRect(DeviceContext& dc, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);

// The region of a rectangle with corners rounded by the given ellipse. It
// leaves out the last column and row, so a window shaped with (0, 0, W + 1,
// H + 1) covers exactly its W x H pixels: columns left .. right - 2 and rows
// top .. bottom - 2.
// A corner pixel is inside when its centre lies on or within an ellipse
// through the centres of the outer pixels (3 x 3 cuts one pixel a corner).
QRegion CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);

inline constexpr unsigned DT_CENTER = 0x01;
inline constexpr unsigned DT_VCENTER = 0x04;
inline constexpr unsigned DT_SINGLELINE = 0x20;

// Draws text in the surface's font and foreground colour, transparently,
// within `rect` by the format bits above. A single "&" underlines the next
// character and "&&" shows one "&". Returns the text height in pixels.
int DrawTextA(RasterSurface& surface, const QString& text, const Rect& rect, unsigned format);

// The dotted focus frame on the edge of `rect`, drawn by inverting every
// other pixel, so drawing it twice restores the image.
void DrawFocusRect(RasterSurface& surface, const Rect& rect);

} // namespace mozarina::gdi
