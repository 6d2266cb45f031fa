#include "quillet_m.h"

#include "window_system.h"

#include "engine/glyph_cache.h"
#include "platform/fonts.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>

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

Quillet_m::Quillet_m(Quillet_B& module)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_module(module)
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
    m_surface.setForeColor(SystemColour(QPalette::Text));
    m_picResized.setForeColor(SystemColour(QPalette::Text));
    m_picResized.setVisible(false);
    m_picOriginal.setForeColor(SystemColour(QPalette::Text));
    m_picCharScan.setForeColor(SystemColour(QPalette::Text));
    m_picCharScan.setVisible(false);
    move(0, Px(-105));
    resize(m_surface.width(), m_surface.height());

    m_originalView = new SurfaceView(m_picOriginal, this);
    m_originalView->setGeometry(0, 0, m_picOriginal.width(), m_picOriginal.height());
}

Quillet_m::~Quillet_m() = default;

void Quillet_m::Load()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : size();
    resize(screenSize);
    m_surface.setSize(screenSize.width(), screenSize.height());
    move(0, 0);

    SetFont(m_picCharScan, QString::fromLatin1(kScanFace), m_module.state.FontSizeSetting);
    // A cell larger than the screen could not show even one character, and
    // measuring 225 glyphs in it would take minutes and gigabytes; such a
    // stored size makes the scan fail and it is skipped.
    const auto [cellW, cellH] = CellExtent(m_picCharScan.font());
    if (std::int64_t(cellW) <= screenSize.width() && std::int64_t(cellH) <= screenSize.height()) {
        // Measured once for a face and size, by either program.
        ConversionEngine& engine = m_module.engine;
        if (TakeCachedGlyphs(engine, m_module.state.FontSizeSetting))
            m_picCharScan.setSize(engine.cellW, engine.cellH);
        else
            ScanAndKeepGlyphs(engine, m_picCharScan, m_module.state.FontSizeSetting);
    }
    m_module.engine.BuildGrayLookup();

    m_originalView->resize(m_picOriginal.width(), m_picOriginal.height());
    HideFromTaskbar(this);
    show();
}

void Quillet_m::Unload()
{
    m_unloading = true;
    close();
}

void Quillet_m::SetPicture(QImage picture)
{
    // The old picture goes first, so that two large pictures are never
    // held at once.
    m_picOriginal.setSize(0, 0);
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
    const QRect inside = r & QRect(QPoint(0, 0), image.size());
    if (!inside.isEmpty())
        painter.drawImage(inside.topLeft(), image, inside);
    // Beyond the image (only before the window has covered the screen) the
    // window's white shows.
    const QRegion outside = QRegion(r).subtracted(inside);
    for (const QRect& part : outside)
        painter.fillRect(part, Qt::white);
}

void Quillet_m::closeEvent(QCloseEvent* event)
{
    if (m_unloading)
        event->accept();
    else
        event->ignore();
}

} // namespace mozarina
