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
        , m_Surface(surface)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const QRect r = event->rect() & QRect(QPoint(0, 0), m_Surface.Image().size());
        if (!r.isEmpty())
            painter.drawImage(r.topLeft(), m_Surface.Image(), r);
    }

private:
    const RasterSurface& m_Surface;
};

} // namespace

Quillet_m::Quillet_m()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_Surface(Px(4695), Px(3165), 0xFFFFFF)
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
    m_Surface.SetForeColor(SystemColour(QPalette::Text));
    m_picResized.SetForeColor(SystemColour(QPalette::Text));
    m_picResized.SetVisible(false);
    m_picOriginal.SetForeColor(SystemColour(QPalette::Text));
    m_picCharScan.SetForeColor(SystemColour(QPalette::Text));
    m_picCharScan.SetVisible(false);
    move(0, Px(-105));
    resize(m_Surface.Width(), m_Surface.Height());
    m_ScreenSize = size();

    m_OriginalView = new SurfaceView(m_picOriginal, this);
    m_OriginalView->setGeometry(0, 0, m_picOriginal.Width(), m_picOriginal.Height());
}

Quillet_m::~Quillet_m() = default;

void Quillet_m::Load(GlyphSet& glyphs, std::int32_t fontSize)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : size();
    resize(screenSize);
    m_ScreenSize = screenSize;
    m_Surface.SetSize(screenSize.width(), screenSize.height());
    move(0, 0);

    SetFont(m_picCharScan, QString::fromLatin1(kScanFace), fontSize);
    // A cell larger than the screen could not show even one character, and
    // measuring 225 glyphs in it would take minutes and gigabytes; such a
    // stored size makes the scan fail and it is skipped.
    const auto [cellW, cellH] = CellExtent(m_picCharScan.Font());
    const bool fits = std::int64_t(cellW) <= screenSize.width() && std::int64_t(cellH) <= screenSize.height();
    // Measured once for a face and size, by either program; the cache gives
    // the lookup built with the table.
    if (fits && TakeCachedGlyphs(glyphs, fontSize)) {
        m_picCharScan.SetSize(glyphs.CellW, glyphs.CellH);
    } else if (fits) {
        glyphs = ScanAndKeepGlyphs(m_picCharScan, fontSize);
    } else {
        glyphs.BuildGrayLookup();
    }

    m_OriginalView->resize(m_picOriginal.Width(), m_picOriginal.Height());
    HideFromTaskbar(this);
    show();
}

void Quillet_m::Unload()
{
    m_Unloading = true;
    close();
}

void Quillet_m::ConvertAndShow(const GlyphSet& glyphs, std::int32_t columns, std::string& convertedText)
{
    ConvertIntoSurfaces(glyphs, m_picOriginal, m_picCharScan, m_picResized, columns, convertedText);
    SetArtFont(m_picCharScan.FontName(), static_cast<std::int32_t>(RoundHalfEvenToInt(m_picCharScan.FontSize())));
    DrawArt(convertedText);
    SetOriginalVisible(false);
    Refresh();
}

void Quillet_m::SetScanFontSize(float points) { m_picCharScan.SetFontSize(points); }

void Quillet_m::SetArtFont(const QString& face, std::int32_t points) { SetFont(m_Surface, face, points); }

void Quillet_m::DrawArt(std::string_view art)
{
    m_ArtDrawn = true;
    m_Art = Art();
    // The image only reaches as far as the art does: the window is white
    // beyond it, and a screen-sized copy of white beside a large picture
    // costs as much as the window itself. The old image goes first.
    m_Surface.SetSize(1, 1);
    m_Surface.Clear();
    const QFontMetrics metrics(m_Surface.Font(), &m_Surface.Image());
    const int lineHeight = metrics.height();
    // Glyphs are placed at their exact advance, which may be a fraction of
    // a pixel less than the whole-pixel cell.
    const qreal advance = QFontMetricsF(m_Surface.Font(), &m_Surface.Image()).horizontalAdvance(QLatin1Char('A'));
    if (lineHeight <= 0 || !(advance > 0)) {
        m_Surface.SetSize(m_ScreenSize.width(), m_ScreenSize.height());
        m_Surface.DrawText(art);
        return;
    }
    // Every character of the art is one cell wide. Two rows and columns more
    // than reach into the screen keep any ink a glyph puts beyond its cell.
    const std::size_t rows = std::size_t(m_ScreenSize.height() / lineHeight) + 2;
    const std::size_t columns = std::size_t(m_ScreenSize.width() / advance) + 2;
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
    m_Surface.SetSize(0, 0);
    m_Art = { m_Surface, std::move(shown), {},
        QSize(int(std::min<double>(m_ScreenSize.width(), reachX)),
            int(std::min<std::int64_t>(m_ScreenSize.height(), reachY))),
        lineHeight };
    for (std::size_t at = 0; at <= m_Art.Text.size();) {
        const std::size_t end = std::min(m_Art.Text.find('\n', at), m_Art.Text.size());
        m_Art.Lines.push_back(std::string_view(m_Art.Text).substr(at, end - at));
        at = end + 1;
    }
    const auto lines = std::count(art.begin(), art.end(), '\n') + 1;
    m_Surface.SetTextPosition(0, int(std::min<std::int64_t>(lines * lineHeight, INT_MAX)));
}

void Quillet_m::DrawArtRows(RasterSurface& into, int top) const
{
    into.Clear();
    // A glyph's ink may reach a line beyond its own.
    const int lh = m_Art.LineHeight;
    const std::size_t first = std::size_t(std::max(0, top / lh - 2));
    const std::size_t end = std::min(m_Art.Lines.size(), std::size_t((top + into.Height()) / lh + 3));
    std::string rows;
    for (std::size_t i = first; i < end; ++i) {
        if (i > first)
            rows += "\r\n";
        rows.append(m_Art.Lines[i]);
    }
    into.SetTextPosition(0, int(first) * lh - top);
    if (first < end)
        into.DrawText(rows);
}

const RasterSurface& Quillet_m::Surface() const
{
    if (m_Art.LineHeight > 0 && m_Surface.Image().isNull()) {
        RasterSurface drawn = m_Art.Style;
        drawn.SetSize(m_Art.Size.width(), m_Art.Size.height());
        DrawArtRows(drawn, 0);
        m_Surface.Image() = drawn.Image();
    }
    return m_Surface;
}

void Quillet_m::MakeRoomForPicture()
{
    // Before any art the image is white only, as the window is beyond it.
    if (!m_ArtDrawn)
        m_Surface.SetSize(0, 0);
}

void Quillet_m::SetPicture(QImage picture)
{
    // The old picture goes first, so that two large pictures are never
    // held at once.
    m_picOriginal.SetSize(0, 0);
    MakeRoomForPicture();
    m_picOriginal.SetPicture(std::move(picture));
    m_OriginalView->resize(m_picOriginal.Width(), m_picOriginal.Height());
    m_OriginalView->update();
}

void Quillet_m::SetOriginalVisible(bool visible)
{
    m_picOriginal.SetVisible(visible);
    m_OriginalView->setVisible(visible);
}

bool Quillet_m::OriginalVisible() const { return m_picOriginal.Visible(); }

void Quillet_m::Refresh()
{
    update();
    m_OriginalView->update();
}

void Quillet_m::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QImage& image = m_Surface.Image();
    const QRect r = event->rect();
    const bool bands = m_Art.LineHeight > 0 && image.isNull();
    const QRect inside = r & QRect(QPoint(0, 0), bands ? m_Art.Size : image.size());
    if (bands) {
        // Bands a few hundred KiB each: the art drawn as into one image.
        constexpr int kBandRows = 64;
        RasterSurface band = m_Art.Style;
        for (int top = inside.top() - inside.top() % kBandRows; top <= inside.bottom(); top += kBandRows) {
            band.SetSize(m_Art.Size.width(), kBandRows);
            DrawArtRows(band, top);
            const QRect part = inside & QRect(0, top, m_Art.Size.width(), kBandRows);
            painter.drawImage(part.topLeft(), band.Image(), part.translated(0, -top));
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
    if (m_Unloading)
        event->accept();
    else
        event->ignore();
}

} // namespace mozarina
