#include "raster_surface.h"

#include "fonts.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <memory>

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

Pixels PixelsOf(const QImage& image)
{
    if (image.isNull() || (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32))
        return Pixels();
    // The view only reads; the shared copy keeps the pixels alive and
    // unchanged, since a write to the caller's image detaches from it.
    auto kept = std::make_shared<const QImage>(image);
    Argb* data = const_cast<Argb*>(reinterpret_cast<const Argb*>(kept->constBits()));
    const int width = kept->width();
    const int height = kept->height();
    const std::ptrdiff_t stride = kept->bytesPerLine() / 4;
    return Pixels::View(data, width, height, stride, std::move(kept));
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

} // namespace mozarina
