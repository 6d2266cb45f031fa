// Lines, fills, rounded regions, text and focus frames on a raster surface.

#include "gdi.h"

#include "cp932.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mozarina::gdi {

void DeviceContext::LineTo(int x, int y)
{
    int px = m_X;
    int py = m_Y;
    const int dx = std::abs(x - px);
    const int dy = -std::abs(y - py);
    const int sx = px < x ? 1 : -1;
    const int sy = py < y ? 1 : -1;
    int err = dx + dy;
    while (px != x || py != y) {
        m_Surface.SetPixel(px, py, m_Pen);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            px += sx;
        }
        if (e2 <= dx) {
            err += dx;
            py += sy;
        }
    }
    m_X = x;
    m_Y = y;
}

void FillRect(RasterSurface& surface, const Rect& rect, Colour colour)
{
    QImage& image = surface.Image();
    const int left = std::max(rect.left, 0);
    const int top = std::max(rect.top, 0);
    const int right = std::min(rect.right, image.width());
    const int bottom = std::min(rect.bottom, image.height());
    if (left >= right)
        return;
    const QRgb rgb = ToQRgb(colour);
    for (int y = top; y < bottom; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(row + left, row + right, rgb);
    }
}

QRegion CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
{
    // The last column and row stay outside, so callers shaping a window of
    // W x H pass W + 1 and H + 1.
    const int lastX = right - 2;
    const int lastY = bottom - 2;
    if (lastX < left || lastY < top)
        return {};
    const int w = lastX - left + 1;
    const int h = lastY - top + 1;
    const int ew = std::clamp(ellipseWidth, 0, w);
    const int eh = std::clamp(ellipseHeight, 0, h);
    if (ew < 2 || eh < 2)
        return QRegion(left, top, w, h);
    // The corner ellipse passes through pixel centres: a pixel is inside when
    // its centre lies on or within it.
    const double a = (ew - 1) / 2.0;
    const double b = (eh - 1) / 2.0;
    const int rows = eh / 2;
    QRegion region(left, top + rows, w, h - 2 * rows);
    for (int i = 0; i < rows; ++i) {
        const double dy = b - i;
        const double half = a * std::sqrt(std::max(0.0, 1.0 - (dy * dy) / (b * b)));
        const int inset = static_cast<int>(std::ceil(a - half - 1e-9));
        const int span = w - 2 * inset;
        if (span <= 0)
            continue;
        region += QRegion(left + inset, top + i, span, 1);
        region += QRegion(left + inset, lastY - i, span, 1);
    }
    return region;
}

namespace {

struct PrefixedText {
    QString Shown;
    qsizetype Underlined = -1; // index into `Shown`, -1 for none
};

// "&&" shows one "&"; a single "&" is dropped and marks the next character.
PrefixedText ResolvePrefixes(const QString& text)
{
    PrefixedText out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n')
            continue;
        if (c != u'&') {
            out.Shown += c;
            continue;
        }
        if (i + 1 >= text.size())
            break;
        if (text.at(i + 1) == u'&') {
            out.Shown += u'&';
            ++i;
            continue;
        }
        if (out.Underlined < 0)
            out.Underlined = out.Shown.size();
    }
    return out;
}

// What a call of the code-page function can carry: characters outside code
// page 932 arrive as "?".
QString ThroughCodePage(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const auto back = Cp932ToUtf8(Utf8ToCp932(std::string_view(utf8.constData(), size_t(utf8.size()))));
    return back ? QString::fromStdString(*back) : text;
}

} // namespace

int DrawTextA(RasterSurface& surface, const QString& text, const Rect& rect, unsigned format)
{
    QImage& image = surface.Image();
    if (image.isNull())
        return 0;
    QFont font = surface.Font();
    // Captions are solid pixels, no smoothing: a smoothed edge would mix the
    // caption colour into the face, and the pixel tests count on both.
    font.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics metrics(font, &image);
    const PrefixedText prefixed = ResolvePrefixes(ThroughCodePage(text));
    const int textWidth = metrics.horizontalAdvance(prefixed.Shown);
    const int textHeight = metrics.height();

    int x = rect.left;
    int y = rect.top;
    if (format & DT_CENTER)
        x = rect.left + (rect.right - rect.left - textWidth) / 2;
    if ((format & DT_VCENTER) && (format & DT_SINGLELINE))
        y = rect.top + (rect.bottom - rect.top - textHeight) / 2;

    QPainter painter(&image);
    painter.setClipRect(QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)));
    painter.setFont(font);
    const QColor colour = QColor::fromRgb(ToQRgb(surface.ForeColor()));
    painter.setPen(colour);
    const int baseline = y + metrics.ascent();
    painter.drawText(x, baseline, prefixed.Shown);
    if (prefixed.Underlined >= 0) {
        const int from = x + metrics.horizontalAdvance(prefixed.Shown.left(prefixed.Underlined));
        const int width = metrics.horizontalAdvance(prefixed.Shown.mid(prefixed.Underlined, 1));
        const int thickness = std::max(1, metrics.lineWidth());
        painter.fillRect(from, baseline + std::max(1, metrics.underlinePos()), width, thickness, colour);
    }
    return textHeight;
}

void DrawFocusRect(RasterSurface& surface, const Rect& rect)
{
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    // Every other pixel of the edge, in a pattern fixed to the surface so
    // that neighbouring frames line up.
    auto invert = [&](int x, int y) {
        if ((x + y) % 2 != 0)
            return;
        const Colour c = surface.GetPixel(x, y);
        if (c != kNoPixel)
            surface.SetPixel(x, y, c ^ 0xFFFFFFu);
    };
    const int lastX = rect.right - 1;
    const int lastY = rect.bottom - 1;
    for (int x = rect.left; x <= lastX; ++x) {
        invert(x, rect.top);
        if (lastY != rect.top)
            invert(x, lastY);
    }
    for (int y = rect.top + 1; y < lastY; ++y) {
        invert(rect.left, y);
        if (lastX != rect.left)
            invert(lastX, y);
    }
}

} // namespace mozarina::gdi
