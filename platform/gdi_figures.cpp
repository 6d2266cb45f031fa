// Rectangle and RoundRect: a one-pixel solid outline in the pen, the inside
// filled with the brush when there is one.
//
// A figure is worked out as one span of columns per row, which holds for
// rectangles and for rectangles with elliptical corners alike. A pixel of a
// corner belongs to the figure when its centre lies within the corner's
// ellipse; then the inner step pixels of each arc are left out, so that the
// arcs come out one pixel thin and 8-connected like the classic drawing. The
// outline is every pixel of the figure with a 4-neighbour outside it; the
// rest is inside.

#include "gdi.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace mozarina::gdi {

namespace {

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
        const int width = right - left;
        const int height = bottom - top;
        // An ellipse larger than the figure is cut down to it; one that is
        // flat in either direction leaves square corners.
        m_ew = std::clamp(ellipseWidth, 0, width);
        m_eh = std::clamp(ellipseHeight, 0, height);
        if (m_ew == 0 || m_eh == 0)
            m_ew = m_eh = 0;
        // Row spans of the upper corner rows; the lower ones mirror them.
        const int cornerRows = m_eh / 2;
        m_cornerSpans.reserve(cornerRows);
        for (int y = 0; y < cornerRows; ++y)
            m_cornerSpans.push_back(cornerSpan(y));
        if (!inside(left, top))
            thinArcs();
    }

    Span span(int y) const
    {
        if (y < m_top || y >= m_bottom)
            return {};
        int fromTop = y - m_top;
        int fromBottom = m_bottom - 1 - y;
        int k = std::min(fromTop, fromBottom);
        if (k < int(m_cornerSpans.size()))
            return m_cornerSpans[k];
        return {m_left, m_right - 1};
    }

    bool inside(int x, int y) const { return span(y).contains(x); }

    bool onEdge(int x, int y) const
    {
        return inside(x, y)
            && (!inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1));
    }

    // Columns of the outline in row y that may differ from "the span ends
    // plus what the neighbouring rows do not cover": the rest of the row is
    // inside. Returned as the inner run [first, last] whose pixels are all
    // inside; everything else of the span is looked at pixel by pixel.
    Span innerRun(int y) const
    {
        Span s = span(y);
        Span up = span(y - 1);
        Span down = span(y + 1);
        Span run {std::max({s.first + 1, up.first, down.first}), std::min({s.last - 1, up.last, down.last})};
        if (m_ew > 0) {
            // Corner zones are decided pixel by pixel.
            run.first = std::max(run.first, m_left + m_ew / 2 + 1);
            run.last = std::min(run.last, m_right - 1 - m_ew / 2 - 1);
        }
        return run;
    }

private:
    int m_left, m_top, m_right, m_bottom;
    int m_ew = 0, m_eh = 0;
    std::vector<Span> m_cornerSpans;

    // Drops the first (and, mirrored, the last) pixel of a corner row when
    // the pixels above it and to its left are outside while the pixels below
    // it and to its right are both on the edge: the arc steps diagonally
    // past it. Decided on the untrimmed figure, so each row is looked at once.
    void thinArcs()
    {
        std::vector<Span> trimmed = m_cornerSpans;
        for (size_t k = 0; k < m_cornerSpans.size(); ++k) {
            const int x = m_cornerSpans[k].first;
            const int y = m_top + int(k);
            if (inside(x, y - 1) || onEdge(x, y) == false)
                continue;
            if (onEdge(x + 1, y) && onEdge(x, y + 1) && x + 1 <= m_cornerSpans[k].last - 1) {
                trimmed[k].first += 1;
                trimmed[k].last -= 1;
            }
        }
        m_cornerSpans = std::move(trimmed);
    }

    // The span of upper corner row y (counted from the top) by the ellipse
    // that fills an ew x eh box in the corner. Pixel centres are tested in
    // doubled coordinates so that the test is exact and both sides mirror.
    Span cornerSpan(int y) const
    {
        const std::int64_t ew = m_ew;
        const std::int64_t eh = m_eh;
        const std::int64_t dy = 2 * y + 1 - eh;
        const std::int64_t room = ew * ew * eh * eh - dy * dy * ew * ew;
        int first = m_ew / 2; // the first column past the left corner zone
        for (int x = 0; x < m_ew / 2; ++x) {
            const std::int64_t dx = 2 * x + 1 - ew;
            if (dx * dx * eh * eh <= room) {
                first = x;
                break;
            }
        }
        return {m_left + first, m_right - 1 - first};
    }
};

void Draw(DeviceContext& dc, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (left == right || top == bottom)
        return;

    RasterSurface& surface = dc.surface();
    const Figure figure(left, top, right, bottom, ellipseWidth, ellipseHeight);
    const Colour pen = dc.pen();
    const std::optional<Colour> brush = dc.brush();
    QImage& image = surface.image();
    const int rowFrom = std::max(top, 0);
    const int rowTo = std::min(bottom, surface.height());
    for (int y = rowFrom; y < rowTo; ++y) {
        const Span s = figure.span(y);
        const int from = std::max(s.first, 0);
        const int to = std::min(s.last, surface.width() - 1);
        if (from > to)
            continue;
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const Span inner = figure.innerRun(y);
        const int innerFrom = std::max(inner.first, from);
        const int innerTo = std::min(inner.last, to);
        if (innerFrom <= innerTo && brush)
            std::fill(row + innerFrom, row + innerTo + 1, ToQRgb(*brush));
        auto one = [&](int x) {
            if (figure.onEdge(x, y))
                row[x] = ToQRgb(pen);
            else if (brush)
                row[x] = ToQRgb(*brush);
        };
        if (innerFrom > innerTo) {
            for (int x = from; x <= to; ++x)
                one(x);
            continue;
        }
        for (int x = from; x < innerFrom; ++x)
            one(x);
        for (int x = innerTo + 1; x <= to; ++x)
            one(x);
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
