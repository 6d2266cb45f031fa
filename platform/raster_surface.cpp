#include "raster_surface.h"

#include "fonts.h"
#include "stretch_copy.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace mozarina {

namespace {
// 96 dpi in dots per metre, as Qt stores it.
constexpr int kDotsPerMetre = 3780;
} // namespace

QImage MakeSurfaceImage(int width, int height, Colour fill)
{
    QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    image.setDotsPerMeterX(kDotsPerMetre);
    image.setDotsPerMeterY(kDotsPerMetre);
    image.fill(ToQRgb(fill));
    return image;
}

RasterSurface::RasterSurface(int width, int height, Colour back)
    : m_image(MakeSurfaceImage(width, height, back))
    , m_back(back)
{
    updateFont();
}

void RasterSurface::setSize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == m_image.width() && height == m_image.height())
        return;
    QImage next = MakeSurfaceImage(width, height, m_back);
    int w = std::min(width, m_image.width());
    int h = std::min(height, m_image.height());
    for (int y = 0; y < h; ++y)
        std::copy_n(
            reinterpret_cast<const QRgb*>(m_image.constScanLine(y)), w, reinterpret_cast<QRgb*>(next.scanLine(y)));
    m_image = std::move(next);
}

void RasterSurface::setFontName(const QString& name)
{
    m_fontName = name;
    updateFont();
    m_fontName = ActualFace(m_font);
}

void RasterSurface::setFontSize(float points)
{
    m_fontSize = points;
    updateFont();
}

void RasterSurface::updateFont() { m_font = MakeFont(m_fontName, m_fontSize); }

void RasterSurface::clear()
{
    m_image.fill(ToQRgb(m_back));
    m_textX = 0;
    m_textY = 0;
}

void RasterSurface::drawText(std::string_view utf8)
{
    if (m_image.isNull())
        return;
    QPainter painter(&m_image);
    painter.setFont(m_font);
    painter.setPen(QColor::fromRgb(ToQRgb(m_fore)));
    QFontMetrics metrics(m_font, &m_image);
    const int lineHeight = metrics.height();
    size_t start = 0;
    while (start <= utf8.size()) {
        size_t end = utf8.find('\n', start);
        std::string_view line
            = utf8.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            painter.drawText(
                m_textX, m_textY + metrics.ascent(), QString::fromUtf8(line.data(), qsizetype(line.size())));
        m_textX = 0;
        m_textY += lineHeight;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

Colour RasterSurface::getPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_image.width() || y >= m_image.height())
        return kNoPixel;
    return FromQRgb(reinterpret_cast<const QRgb*>(m_image.constScanLine(y))[x]);
}

void RasterSurface::setPixel(int x, int y, Colour c)
{
    if (x < 0 || y < 0 || x >= m_image.width() || y >= m_image.height())
        return;
    reinterpret_cast<QRgb*>(m_image.scanLine(y))[x] = ToQRgb(c);
}

void RasterSurface::setPicture(const QImage& picture, bool sizeToPicture)
{
    if (sizeToPicture)
        setSize(picture.width(), picture.height());
    QPainter painter(&m_image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, picture);
}

void RasterSurface::setPicture(QImage&& picture)
{
    if (picture.format() != QImage::Format_RGB32) {
        setPicture(static_cast<const QImage&>(picture), true);
        return;
    }
    m_image = std::move(picture);
    m_image.setDotsPerMeterX(kDotsPerMetre);
    m_image.setDotsPerMeterY(kDotsPerMetre);
}

bool RasterSurface::stretchCopy(
    int dx, int dy, int dw, int dh, const RasterSurface& source, int sx, int sy, int sw, int sh, std::uint32_t rop)
{
    if (rop != kSrcCopy || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return false;
    if (sx < 0 || sy < 0 || std::int64_t(sx) + sw > source.width() || std::int64_t(sy) + sh > source.height())
        return false;
    // Copying within one surface reads a snapshot, so that no source pixel
    // is overwritten before it is read.
    const QImage from = &source == this ? m_image.copy() : source.m_image;
    // The destination's pixels are detached once, up front: the bands then
    // write their own rows through plain pointers (QImage::scanLine would
    // touch the image's shared bookkeeping from every thread).
    uchar* const toBits = m_image.bits();
    const qsizetype toStride = m_image.bytesPerLine();
    const int toW = m_image.width();
    const int toH = m_image.height();
    auto store = [&](int row, const QRgb* pixels) {
        const int y = dy + row;
        if (y < 0 || y >= toH)
            return;
        QRgb* line = reinterpret_cast<QRgb*>(toBits + y * toStride);
        const int x0 = std::max(dx, 0);
        const int x1 = static_cast<int>(std::min<std::int64_t>(std::int64_t(dx) + dw, toW));
        for (int x = x0; x < x1; ++x)
            line[x] = pixels[x - dx];
    };
    StretchInBands(
        sw, sh, dw, dh, [&](int k) { return reinterpret_cast<const QRgb*>(from.constScanLine(sy + k)) + sx; }, store);
    return true;
}

} // namespace mozarina
