/*
 * Pixels, text, pictures and scaled copies all land in one QImage, whose rows are accessed as
 * plain QRgb arrays. That access needs 32-bit pixels, so each path that replaces the image keeps
 * it RGB32. Colours are converted on their way in and out, and the font is rebuilt whenever its
 * name or size changes.
 */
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
    // A width or height of 0 gives a null image, on which the calls below do nothing.
    QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    image.setDotsPerMeterX(kDotsPerMetre);
    image.setDotsPerMeterY(kDotsPerMetre);
    image.fill(ToQRgb(fill));
    return image;
}

RasterSurface::RasterSurface(int width, int height, Colour back)
    : m_Image(MakeSurfaceImage(width, height, back))
    , m_Back(back)
{
    UpdateFont();
}

void RasterSurface::SetSize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == m_Image.width() && height == m_Image.height())
        return;
    QImage next = MakeSurfaceImage(width, height, m_Back);
    // Going from 100x50 to 80x60 copies 80 pixels in each of 50 rows; the 10 rows below keep the
    // background fill.
    int w = std::min(width, m_Image.width());
    int h = std::min(height, m_Image.height());
    for (int y = 0; y < h; ++y)
        std::copy_n(
            reinterpret_cast<const QRgb*>(m_Image.constScanLine(y)), w, reinterpret_cast<QRgb*>(next.scanLine(y)));
    m_Image = std::move(next);
}

void RasterSurface::SetFontName(const QString& name)
{
    // UpdateFont reads m_FontName, so the requested name goes in first and is replaced by the face
    // found only afterwards. A later size change then starts from that face.
    m_FontName = name;
    UpdateFont();
    m_FontName = ActualFace(m_Font);
}

void RasterSurface::SetFontSize(float points)
{
    m_FontSize = points;
    UpdateFont();
}

void RasterSurface::UpdateFont() { m_Font = MakeFont(m_FontName, m_FontSize); }

void RasterSurface::Clear()
{
    m_Image.fill(ToQRgb(m_Back));
    m_TextX = 0;
    m_TextY = 0;
}

void RasterSurface::DrawText(std::string_view utf8)
{
    if (m_Image.isNull())
        return;
    QPainter painter(&m_Image);
    painter.setFont(m_Font);
    painter.setPen(QColor::fromRgb(ToQRgb(m_Fore)));
    QFontMetrics metrics(m_Font, &m_Image);
    const int lineHeight = metrics.height();
    size_t start = 0;
    // The test includes the end of the text, so empty text still moves down one line and a
    // trailing LF counts as a further empty line. With a line height of 15, "a\r\nb" from (10, 20)
    // puts "a" at x 10, "b" at (0, 35), and leaves the position at (0, 50).
    while (start <= utf8.size()) {
        size_t end = utf8.find('\n', start);
        std::string_view line
            = utf8.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            painter.drawText(
                m_TextX, m_TextY + metrics.ascent(), QString::fromUtf8(line.data(), qsizetype(line.size())));
        m_TextX = 0;
        m_TextY += lineHeight;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

Colour RasterSurface::GetPixel(int x, int y) const
{
    // Row pointers are unchecked, so this test must come first; on a null image it rejects every
    // point.
    if (x < 0 || y < 0 || x >= m_Image.width() || y >= m_Image.height())
        return kNoPixel;
    return FromQRgb(reinterpret_cast<const QRgb*>(m_Image.constScanLine(y))[x]);
}

void RasterSurface::SetPixel(int x, int y, Colour c)
{
    if (x < 0 || y < 0 || x >= m_Image.width() || y >= m_Image.height())
        return;
    reinterpret_cast<QRgb*>(m_Image.scanLine(y))[x] = ToQRgb(c);
}

void RasterSurface::SetPicture(const QImage& picture, bool sizeToPicture)
{
    if (sizeToPicture)
        SetSize(picture.width(), picture.height());
    // Nothing is cleared first, so transparent parts of the picture show what the surface already
    // held.
    QPainter painter(&m_Image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, picture);
}

void RasterSurface::SetPicture(QImage&& picture)
{
    if (picture.format() != QImage::Format_RGB32) {
        SetPicture(static_cast<const QImage&>(picture), true);
        return;
    }
    m_Image = std::move(picture);
    // An adopted picture brings its own resolution, which would change the pixel size of text set
    // in points.
    m_Image.setDotsPerMeterX(kDotsPerMetre);
    m_Image.setDotsPerMeterY(kDotsPerMetre);
}

bool RasterSurface::StretchCopy(
    int dx, int dy, int dw, int dh, const RasterSurface& source, int sx, int sy, int sw, int sh, std::uint32_t rop)
{
    if (rop != kSrcCopy || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return false;
    // The sums are 64-bit so that a large offset plus size cannot overflow and pass. The
    // destination is not checked here, as store clips it.
    if (sx < 0 || sy < 0 || std::int64_t(sx) + sw > source.Width() || std::int64_t(sy) + sh > source.Height())
        return false;
    // Copying within one surface reads a snapshot, so that no source pixel
    // is overwritten before it is read.
    const QImage from = &source == this ? m_Image.copy() : source.m_Image;
    // The destination's pixels are detached once, up front: the bands then
    // write their own rows through plain pointers (QImage::scanLine would
    // touch the image's shared bookkeeping from every thread).
    uchar* const toBits = m_Image.bits();
    const qsizetype toStride = m_Image.bytesPerLine();
    const int toW = m_Image.width();
    const int toH = m_Image.height();
    auto store = [&](int row, const QRgb* pixels) {
        const int y = dy + row;
        if (y < 0 || y >= toH)
            return;
        QRgb* line = reinterpret_cast<QRgb*>(toBits + y * toStride);
        // With dx -3, dw 10 and a surface 5 wide, x runs from 0 to 4 and takes pixels 3 to 7 of
        // the scaled row.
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
