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
    int first = 0;
    int last = -1; // inclusive; last < first is an empty row
    bool contains(int x) const { return x >= first && x <= last; }
};

class Figure {
public:
    Figure(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
        : m_left(left)
        , m_top(top)
        , m_right(right)
        , m_bottom(bottom)
    {
        // An ellipse larger than the figure is cut down to it; one that is
        // flat in either direction leaves square corners.
        m_ew = std::clamp(ellipseWidth, 0, right - left);
        m_eh = std::clamp(ellipseHeight, 0, bottom - top);
        if (m_ew == 0 || m_eh == 0)
            m_ew = m_eh = 0;
        m_curved = m_ew > 0 && cornerOffset(0) > 0;
    }

    Span spanAt(int y) const
    {
        Span s = rawSpanAt(y);
        if (m_curved && inCornerRows(y) && isInnerStep(s.first, y)) {
            ++s.first;
            --s.last;
        }
        return s;
    }

private:
    int m_left, m_top, m_right, m_bottom;
    int m_ew = 0, m_eh = 0;
    bool m_curved = false;

    bool inCornerRows(int y) const { return std::min(y - m_top, m_bottom - 1 - y) < m_eh / 2; }

    // The figure before its arcs are thinned: the pixels whose centres lie
    // within the corner ellipses.
    Span rawSpanAt(int y) const
    {
        if (y < m_top || y >= m_bottom)
            return {};
        const int k = std::min(y - m_top, m_bottom - 1 - y);
        const int offset = k < m_eh / 2 ? cornerOffset(k) : 0;
        return { m_left + offset, m_right - 1 - offset };
    }
    bool rawInside(int x, int y) const { return rawSpanAt(y).contains(x); }
    bool rawOnEdge(int x, int y) const
    {
        return rawInside(x, y)
            && (!rawInside(x - 1, y) || !rawInside(x + 1, y) || !rawInside(x, y - 1) || !rawInside(x, y + 1));
    }

    // The first pixel of a corner row is left out when the pixels above it
    // and beside it on the outer side are outside while the next pixel along
    // the row and the one towards the middle rows are both on the edge: the
    // arc steps diagonally past it.
    bool isInnerStep(int x, int y) const
    {
        const Span s = rawSpanAt(y);
        if (x + 1 > s.last - 1)
            return false;
        const bool upper = y - m_top < m_bottom - 1 - y;
        const int outer = upper ? y - 1 : y + 1;
        const int inner = upper ? y + 1 : y - 1;
        return !rawInside(x, outer) && rawOnEdge(x + 1, y) && rawOnEdge(x, inner);
    }

    // Columns cut off the left (and, mirrored, the right) of corner row k,
    // counted from the top or bottom edge. Pixel centres are tested in
    // doubled coordinates so that the test is exact and both sides mirror.
    int cornerOffset(int k) const
    {
        // A GCC extension, the one integer wide enough for these products.
        __extension__ typedef __int128 Wide;
        const Wide ew = m_ew;
        const Wide eh = m_eh;
        const Wide dy = 2 * Wide(k) + 1 - eh;
        const Wide room = ew * ew * eh * eh - dy * dy * ew * ew;
        auto within = [&](int x) {
            const Wide dx = 2 * Wide(x) + 1 - ew;
            return dx * dx * eh * eh <= room;
        };
        const int middle = m_ew / 2; // the first column past the corner
        const double reach = std::sqrt(double(room)) / double(m_eh);
        int x = std::clamp(int(std::ceil((double(m_ew) - 1.0 - reach) / 2.0)), 0, middle);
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

    RasterSurface& surface = dc.surface();
    const Figure figure(left, top, right, bottom, ellipseWidth, ellipseHeight);
    const QRgb pen = ToQRgb(dc.pen());
    const std::optional<Colour> brush = dc.brush();
    QImage& image = surface.image();
    const int rowFrom = std::max(top, 0);
    const int rowTo = std::min(bottom, surface.height());
    for (int y = rowFrom; y < rowTo; ++y) {
        const Span s = figure.spanAt(y);
        const int from = std::max(s.first, 0);
        const int to = std::min(s.last, surface.width() - 1);
        if (from > to)
            continue;
        // Inside is what has all four neighbours in the figure; every span
        // is one run, so that is one run too.
        const Span up = figure.spanAt(y - 1);
        const Span down = figure.spanAt(y + 1);
        const int innerFirst = std::max({ s.first + 1, up.first, down.first });
        const int innerLast = std::min({ s.last - 1, up.last, down.last });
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
