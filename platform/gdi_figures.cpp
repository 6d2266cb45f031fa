// Rectangle and RoundRect: a one-pixel solid outline in the pen, the inside
// filled with the brush when there is one.
//
// A figure is worked out as one span of columns per row, which holds for
// rectangles and for rectangles with elliptical corners alike. A pixel of a
// corner belongs to the figure when its centre lies within the corner's
// ellipse; then the inner step pixels of each arc are left out, so that the
// arcs come out one pixel thin and 8-connected, with no doubled step. The
// outline is every pixel of the figure with a 4-neighbour outside it; the
// rest is inside.

#include "gdi.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mozarina::gdi {

namespace {

// Coordinates beyond this are drawn as if they were at it; every surface is
// far smaller, and lengths between two of them still fit an int.
constexpr int kFarthest = 1 << 29;

struct Span {
    int First = 0;
    int Last = -1; // inclusive; last < first is an empty row
    bool Contains(int x) const { return x >= First && x <= Last; }
};

class Figure {
public:
    Figure(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
        : m_Left(left)
        , m_Top(top)
        , m_Right(right)
        , m_Bottom(bottom)
    {
        // An ellipse larger than the figure is cut down to it; one that is
        // flat in either direction leaves square corners.
        m_Ew = std::clamp(ellipseWidth, 0, right - left);
        m_Eh = std::clamp(ellipseHeight, 0, bottom - top);
        if (m_Ew == 0 || m_Eh == 0)
            m_Ew = m_Eh = 0;
        m_Curved = m_Ew > 0 && CornerOffset(0) > 0;
    }

    Span SpanAt(int y) const
    {
        Span s = RawSpanAt(y);
        if (m_Curved && InCornerRows(y) && IsInnerStep(s.First, y)) {
            ++s.First;
            --s.Last;
        }
        return s;
    }

private:
    int m_Left, m_Top, m_Right, m_Bottom;
    int m_Ew = 0, m_Eh = 0;
    bool m_Curved = false;

    bool InCornerRows(int y) const { return std::min(y - m_Top, m_Bottom - 1 - y) < m_Eh / 2; }

    // The figure before its arcs are thinned: the pixels whose centres lie
    // within the corner ellipses.
    Span RawSpanAt(int y) const
    {
        if (y < m_Top || y >= m_Bottom)
            return {};
        const int k = std::min(y - m_Top, m_Bottom - 1 - y);
        const int offset = k < m_Eh / 2 ? CornerOffset(k) : 0;
        return { m_Left + offset, m_Right - 1 - offset };
    }
    bool RawInside(int x, int y) const { return RawSpanAt(y).Contains(x); }
    bool RawOnEdge(int x, int y) const
    {
        return RawInside(x, y)
            && (!RawInside(x - 1, y) || !RawInside(x + 1, y) || !RawInside(x, y - 1) || !RawInside(x, y + 1));
    }

    // The first pixel of a corner row is left out when the pixels above it
    // and beside it on the outer side are outside while the next pixel along
    // the row and the one towards the middle rows are both on the edge: the
    // arc steps diagonally past it.
    bool IsInnerStep(int x, int y) const
    {
        const Span s = RawSpanAt(y);
        if (x + 1 > s.Last - 1)
            return false;
        const bool upper = y - m_Top < m_Bottom - 1 - y;
        const int outer = upper ? y - 1 : y + 1;
        const int inner = upper ? y + 1 : y - 1;
        return !RawInside(x, outer) && RawOnEdge(x + 1, y) && RawOnEdge(x, inner);
    }

    // Columns cut off the left (and, mirrored, the right) of corner row k,
    // counted from the top or bottom edge. Pixel centres are tested in
    // doubled coordinates so that the test is exact and both sides mirror.
    int CornerOffset(int k) const
    {
        // A GCC extension, the one integer wide enough for these products.
        __extension__ typedef __int128 Wide;
        const Wide ew = m_Ew;
        const Wide eh = m_Eh;
        const Wide dy = 2 * Wide(k) + 1 - eh;
        const Wide room = ew * ew * eh * eh - dy * dy * ew * ew;
        auto within = [&](int x) {
            const Wide dx = 2 * Wide(x) + 1 - ew;
            return dx * dx * eh * eh <= room;
        };
        const int middle = m_Ew / 2; // the first column past the corner
        const double reach = std::sqrt(double(room)) / double(m_Eh);
        int x = std::clamp(int(std::ceil((double(m_Ew) - 1.0 - reach) / 2.0)), 0, middle);
        while (x > 0 && within(x - 1))
            --x;
        while (x < middle && !within(x))
            ++x;
        return x;
    }
};

void Draw(DeviceContext& dc, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
{
    left = std::clamp(left, -kFarthest, kFarthest);
    top = std::clamp(top, -kFarthest, kFarthest);
    right = std::clamp(right, -kFarthest, kFarthest);
    bottom = std::clamp(bottom, -kFarthest, kFarthest);
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (left == right || top == bottom)
        return;

    RasterSurface& surface = dc.Surface();
    const Figure figure(left, top, right, bottom, ellipseWidth, ellipseHeight);
    const QRgb pen = ToQRgb(dc.Pen());
    const std::optional<Colour> brush = dc.Brush();
    QImage& image = surface.Image();
    const int rowFrom = std::max(top, 0);
    const int rowTo = std::min(bottom, surface.Height());
    for (int y = rowFrom; y < rowTo; ++y) {
        const Span s = figure.SpanAt(y);
        const int from = std::max(s.First, 0);
        const int to = std::min(s.Last, surface.Width() - 1);
        if (from > to)
            continue;
        // Inside is what has all four neighbours in the figure; every span
        // is one run, so that is one run too.
        const Span up = figure.SpanAt(y - 1);
        const Span down = figure.SpanAt(y + 1);
        const int innerFirst = std::max({ s.First + 1, up.First, down.First });
        const int innerLast = std::min({ s.Last - 1, up.Last, down.Last });
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        auto paint = [&](int first, int last, QRgb colour) {
            first = std::max(first, from);
            last = std::min(last, to);
            if (first <= last)
                std::fill(row + first, row + last + 1, colour);
        };
        if (innerFirst > innerLast) {
            paint(from, to, pen);
            continue;
        }
        paint(from, innerFirst - 1, pen);
        if (brush)
            paint(innerFirst, innerLast, ToQRgb(*brush));
        paint(innerLast + 1, to, pen);
    }
}

} // namespace

bool Rectangle(DeviceContext& dc, int left, int top, int right, int bottom)
{
    Draw(dc, left, top, right, bottom, 0, 0);
    return true;
}

bool RoundRect(DeviceContext& dc, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
{
    Draw(dc, left, top, right, bottom, ellipseWidth, ellipseHeight);
    return true;
}

} // namespace mozarina::gdi
