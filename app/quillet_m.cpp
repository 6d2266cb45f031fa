// Quillet_m, the output window: its surfaces, drawing the art, drops.
#include "quillet_m.h"

#include "dropped_picture.h"
#include "window_system.h"

#include "engine/glyph_cache.h"
#include "engine/picture_conversion.h"
#include "engine/qt_pixels.h"
#include "platform/fonts.h"
#include "platform/rounding.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <algorithm>
#include <climits>
#include <cmath>

namespace mozarina {

namespace {

Colour SystemColour(QPalette::ColorRole role) { return FromQRgb(QGuiApplication::palette().color(role).rgb()); }

// Shows a surface's persistent image at the widget's top-left.
class SurfaceView final : public QWidget {
public:
    SurfaceView(const RasterSurface& surface, QWidget* parent)
        : QWidget(parent)
        , m_surface(surface)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const QRect r = event->rect() & QRect(QPoint(0, 0), m_surface.image().size());
        if (!r.isEmpty())
            painter.drawImage(r.topLeft(), m_surface.image(), r);
    }

private:
    const RasterSurface& m_surface;
};

} // namespace

Quillet_m::Quillet_m()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_surface(Px(4695), Px(3165), 0xFFFFFF)
    , m_picResized(Px(1095), Px(975), 0xE0E0E0)
    , m_picOriginal(Px(1800), Px(1740), SystemColour(QPalette::Base))
    , m_picCharScan(Px(1095), Px(975), 0xE0E0E0)
{
    setWindowTitle(QStringLiteral("Dorvane"));
    // Nothing here is operated, and a focused undecorated full-screen window
    // is stacked as full-screen by window managers, above the control
    // window that must stay on top.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    m_surface.setForeColor(SystemColour(QPalette::Text));
    m_picResized.setForeColor(SystemColour(QPalette::Text));
    m_picResized.setVisible(false);
    m_picOriginal.setForeColor(SystemColour(QPalette::Text));
    m_picCharScan.setForeColor(SystemColour(QPalette::Text));
    m_picCharScan.setVisible(false);
    move(0, Px(-105));
    resize(m_surface.width(), m_surface.height());
    m_screenSize = size();

    m_originalView = new SurfaceView(m_picOriginal, this);
    m_originalView->setGeometry(0, 0, m_picOriginal.width(), m_picOriginal.height());
}

Quillet_m::~Quillet_m() = default;

void Quillet_m::Load(GlyphSet& glyphs, std::int32_t fontSize)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : size();
    resize(screenSize);
    m_screenSize = screenSize;
    m_surface.setSize(screenSize.width(), screenSize.height());
    move(0, 0);

    SetFont(m_picCharScan, QString::fromLatin1(kScanFace), fontSize);
    // A cell larger than the screen could not show even one character, and
    // measuring 225 glyphs in it would take minutes and gigabytes; such a
    // stored size makes the scan fail and it is skipped.
    const auto [cellW, cellH] = CellExtent(m_picCharScan.font());
    const bool fits = std::int64_t(cellW) <= screenSize.width() && std::int64_t(cellH) <= screenSize.height();
    // Measured once for a face and size, by either program; the cache gives
    // the lookup built with the table.
    if (fits && TakeCachedGlyphs(glyphs, fontSize)) {
        m_picCharScan.setSize(glyphs.CellW, glyphs.CellH);
    } else if (fits) {
        glyphs = ScanAndKeepGlyphs(m_picCharScan, fontSize);
    } else {
        glyphs.BuildGrayLookup();
    }

    m_originalView->resize(m_picOriginal.width(), m_picOriginal.height());
    HideFromTaskbar(this);
    show();
}

void Quillet_m::Unload()
{
    m_unloading = true;
    close();
}

void Quillet_m::ConvertAndShow(const GlyphSet& glyphs, std::int32_t columns, std::string& convertedText)
{
    ConvertIntoSurfaces(glyphs, m_picOriginal, m_picCharScan, m_picResized, columns, convertedText);
    SetArtFont(m_picCharScan.fontName(), static_cast<std::int32_t>(RoundHalfEvenToInt(m_picCharScan.fontSize())));
    DrawArt(convertedText);
    SetOriginalVisible(false);
    Refresh();
}

void Quillet_m::SetScanFontSize(float points) { m_picCharScan.setFontSize(points); }

void Quillet_m::SetArtFont(const QString& face, std::int32_t points) { SetFont(m_surface, face, points); }

void Quillet_m::DrawArt(std::string_view art)
{
    m_artDrawn = true;
    m_art = Art();
    // The image only reaches as far as the art does: the window is white
    // beyond it, and a screen-sized copy of white beside a large picture
    // costs as much as the window itself. The old image goes first.
    m_surface.setSize(1, 1);
    m_surface.clear();
    const QFontMetrics metrics(m_surface.font(), &m_surface.image());
    const int lineHeight = metrics.height();
    // Glyphs are placed at their exact advance, which may be a fraction of
    // a pixel less than the whole-pixel cell.
    const qreal advance = QFontMetricsF(m_surface.font(), &m_surface.image()).horizontalAdvance(QLatin1Char('A'));
    if (lineHeight <= 0 || !(advance > 0)) {
        m_surface.setSize(m_screenSize.width(), m_screenSize.height());
        m_surface.drawText(art);
        return;
    }
    // Every character of the art is one cell wide. Two rows and columns more
    // than reach into the screen keep any ink a glyph puts beyond its cell.
    const std::size_t rows = std::size_t(m_screenSize.height() / lineHeight) + 2;
    const std::size_t columns = std::size_t(m_screenSize.width() / advance) + 2;
    std::string shown;
    std::size_t start = 0;
    std::size_t rowsShown = 0;
    std::size_t widest = 0;
    for (; rowsShown < rows && start <= art.size(); ++rowsShown) {
        const std::size_t end = std::min(art.find('\n', start), art.size());
        std::string_view line = art.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The first `columns` characters: a UTF-8 character starts at every
        // byte that is not a continuation byte.
        std::size_t cut = 0;
        std::size_t characters = 0;
        for (; cut < line.size(); ++cut) {
            if ((static_cast<unsigned char>(line[cut]) & 0xC0) != 0x80 && characters++ == columns) {
                --characters;
                break;
            }
        }
        widest = std::max(widest, characters);
        if (rowsShown > 0)
            shown += "\r\n";
        shown.append(line.substr(0, cut));
        start = end + 1;
    }
    // The same two cells more keep a glyph's ink past its own.
    const double reachX = std::ceil(double(widest + 2) * advance);
    const std::int64_t reachY = std::int64_t(rowsShown + 2) * lineHeight;
    // Drawn where it shows, a band at a time (paintEvent), rather than kept
    // as a second image of what the window holds.
    m_surface.setSize(0, 0);
    m_art = { m_surface, std::move(shown), {},
        QSize(int(std::min<double>(m_screenSize.width(), reachX)),
            int(std::min<std::int64_t>(m_screenSize.height(), reachY))),
        lineHeight };
    for (std::size_t at = 0; at <= m_art.text.size();) {
        const std::size_t end = std::min(m_art.text.find('\n', at), m_art.text.size());
        m_art.lines.push_back(std::string_view(m_art.text).substr(at, end - at));
        at = end + 1;
    }
    const auto lines = std::count(art.begin(), art.end(), '\n') + 1;
    m_surface.setTextPosition(0, int(std::min<std::int64_t>(lines * lineHeight, INT_MAX)));
}

void Quillet_m::DrawArtRows(RasterSurface& into, int top) const
{
    into.clear();
    // A glyph's ink may reach a line beyond its own.
    const int lh = m_art.lineHeight;
    const std::size_t first = std::size_t(std::max(0, top / lh - 2));
    const std::size_t end = std::min(m_art.lines.size(), std::size_t((top + into.height()) / lh + 3));
    std::string rows;
    for (std::size_t i = first; i < end; ++i) {
        if (i > first)
            rows += "\r\n";
        rows.append(m_art.lines[i]);
    }
    into.setTextPosition(0, int(first) * lh - top);
    if (first < end)
        into.drawText(rows);
}

const RasterSurface& Quillet_m::Surface() const
{
    if (m_art.lineHeight > 0 && m_surface.image().isNull()) {
        RasterSurface drawn = m_art.style;
        drawn.setSize(m_art.size.width(), m_art.size.height());
        DrawArtRows(drawn, 0);
        m_surface.image() = drawn.image();
    }
    return m_surface;
}

void Quillet_m::MakeRoomForPicture()
{
    // Before any art the image is white only, as the window is beyond it.
    if (!m_artDrawn)
        m_surface.setSize(0, 0);
}

void Quillet_m::SetPicture(QImage picture)
{
    // The old picture goes first, so that two large pictures are never
    // held at once.
    m_picOriginal.setSize(0, 0);
    MakeRoomForPicture();
    m_picOriginal.setPicture(std::move(picture));
    m_originalView->resize(m_picOriginal.width(), m_picOriginal.height());
    m_originalView->update();
}

void Quillet_m::SetOriginalVisible(bool visible)
{
    m_picOriginal.setVisible(visible);
    m_originalView->setVisible(visible);
}

bool Quillet_m::OriginalVisible() const { return m_picOriginal.visible(); }

void Quillet_m::Refresh()
{
    update();
    m_originalView->update();
}

void Quillet_m::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QImage& image = m_surface.image();
    const QRect r = event->rect();
    const bool bands = m_art.lineHeight > 0 && image.isNull();
    const QRect inside = r & QRect(QPoint(0, 0), bands ? m_art.size : image.size());
    if (bands) {
        // Bands a few hundred KiB each: the art drawn as into one image.
        constexpr int kBandRows = 64;
        RasterSurface band = m_art.style;
        for (int top = inside.top() - inside.top() % kBandRows; top <= inside.bottom(); top += kBandRows) {
            band.setSize(m_art.size.width(), kBandRows);
            DrawArtRows(band, top);
            const QRect part = inside & QRect(0, top, m_art.size.width(), kBandRows);
            painter.drawImage(part.topLeft(), band.image(), part.translated(0, -top));
        }
    } else if (!inside.isEmpty())
        painter.drawImage(inside.topLeft(), image, inside);
    // Beyond the image (before the window has covered the screen, and past
    // the art) the window's white shows.
    const QRegion outside = QRegion(r).subtracted(inside);
    for (const QRect& part : outside)
        painter.fillRect(part, Qt::white);
}

void Quillet_m::dragEnterEvent(QDragEnterEvent* event) { AcceptOnlyPictures(event); }

void Quillet_m::dragMoveEvent(QDragMoveEvent* event) { AcceptOnlyPictures(event); }

void Quillet_m::dropEvent(QDropEvent* event)
{
    if (const std::optional<QString> path = AcceptOnlyPictures(event))
        emit PictureDropped(*path);
}

void Quillet_m::closeEvent(QCloseEvent* event)
{
    if (m_unloading)
        event->accept();
    else
        event->ignore();
}

} // namespace mozarina
