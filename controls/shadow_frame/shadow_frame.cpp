#include "shadow_frame.h"

#include "frame_shadow.h"
#include "platform/fonts.h"
#include "platform/gdi.h"
#include "platform/rounding.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <limits>

namespace mozarina {

namespace {

// The same limits serve the property writes and, for values loaded from a
// store without them, the paint.
std::int16_t LimitOpacity(std::int64_t v) { return std::int16_t(std::clamp<std::int64_t>(v, 0, 100)); }
std::int16_t LimitCornerDepth(std::int64_t v) { return std::int16_t(std::clamp<std::int64_t>(v, 0, 50)); }
std::int16_t LimitShadowDepth(std::int64_t v) { return std::int16_t(std::clamp<std::int64_t>(v, 2, kMaxShadowDepth)); }

// Frame lengths are 16-bit twips; a larger frame paints as if it were the
// largest that fits and leaves the rest in the background colour.
std::int16_t FrameLengthInTwips(int pixels)
{
    const double twips = RoundHalfEven(double(pixels) * kTwipsPerPixel);
    return std::int16_t(std::clamp(twips, 0.0, double(std::numeric_limits<std::int16_t>::max())));
}

// Values from a store are taken as they are; only what does not fit the
// setting's width at all is held at its nearest end.
std::int16_t Stored16(const QVariant& v, std::int16_t fallback)
{
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (!ok)
        return fallback;
    return std::int16_t(
        std::clamp<qlonglong>(n, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

std::int32_t Stored32(const QVariant& v, std::int32_t fallback)
{
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (!ok)
        return fallback;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
}

Colour StoredColour(const QVariant& v, Colour fallback)
{
    return static_cast<Colour>(Stored32(v, static_cast<std::int32_t>(fallback)));
}

QVariant ColourValue(Colour c) { return QVariant(static_cast<int>(static_cast<std::int32_t>(c))); }

} // namespace

std::int16_t TwipsToPixels(std::int16_t twips)
{
    const float twipsPerPixel = kTwipsPerPixel;
    return NarrowTo16(RoundHalfEvenToInt(double(twips) / double(twipsPerPixel)));
}

GFXFrameX::GFXFrameX(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    InitProperties();
    watchContainer();
}

GFXFrameX::~GFXFrameX() = default;

void GFXFrameX::changed(const QString& name)
{
    emit PropertyChanged(name);
    Refresh();
}

void GFXFrameX::SetFrameStyle(std::int32_t style)
{
    m_frameStyle = style;
    changed(QStringLiteral("FrameStyle"));
}

void GFXFrameX::SetShadowOpacity(int opacity)
{
    m_shadowOpacity = LimitOpacity(opacity);
    changed(QStringLiteral("ShadowOpacity"));
}

void GFXFrameX::SetShowShadow(bool show)
{
    m_showShadow = show;
    changed(QStringLiteral("ShowShadow"));
}

void GFXFrameX::SetShadowDepth(int depth)
{
    m_shadowDepth = LimitShadowDepth(depth);
    changed(QStringLiteral("ShadowDepth"));
}

void GFXFrameX::SetFillColour(Colour colour)
{
    m_fillColour = colour;
    changed(QStringLiteral("FillColour"));
}

void GFXFrameX::SetBackColour(Colour colour)
{
    m_backColour = colour;
    changed(QStringLiteral("BackColour"));
}

void GFXFrameX::SetBackColourIs(std::int32_t source)
{
    m_backColourIs = source;
    changed(QStringLiteral("BackColourIs"));
}

void GFXFrameX::SetBorderColour(Colour colour)
{
    m_borderColour = colour;
    changed(QStringLiteral("BorderColour"));
}

void GFXFrameX::SetCornerDepth(int depth)
{
    m_cornerDepth = LimitCornerDepth(depth);
    changed(QStringLiteral("CornerDepth"));
}

void GFXFrameX::InitProperties()
{
    m_shadowOpacity = 50;
    m_shadowDepth = 5;
    m_fillColour = AmbientBackColour();
    m_backColour = AmbientBackColour();
    m_showShadow = true;
    m_backColourIs = kContainerColour;
    m_frameStyle = kSquareCorners;
    m_borderColour = 0x000000;
    m_cornerDepth = 10;
}

void GFXFrameX::ReadProperties(const PropertyStore& store)
{
    m_frameStyle = Stored32(store.read(QStringLiteral("FrameStyle"), 1), 1);
    m_shadowOpacity = Stored16(store.read(QStringLiteral("ShadowOpacity"), 50), 50);
    m_showShadow = store.read(QStringLiteral("ShowShadow"), true).toBool();
    m_shadowDepth = Stored16(store.read(QStringLiteral("ShadowDepth"), 5), 5);
    const Colour fillDefault = AmbientBackColour();
    m_fillColour = StoredColour(store.read(QStringLiteral("FillColour"), ColourValue(fillDefault)), fillDefault);
    const Colour backDefault = AmbientBackColour();
    m_backColour = StoredColour(store.read(QStringLiteral("BackColour"), ColourValue(backDefault)), backDefault);
    m_backColourIs = Stored32(store.read(QStringLiteral("BackColourIs"), 0), 0);
    m_borderColour = StoredColour(store.read(QStringLiteral("BorderColour"), 0), 0);
    m_cornerDepth = Stored16(store.read(QStringLiteral("CornerDepth"), 10), 10);
    Refresh();
}

void GFXFrameX::WriteProperties(PropertyStore& store) const
{
    store.write(QStringLiteral("FrameStyle"), int(m_frameStyle), 1);
    store.write(QStringLiteral("ShadowOpacity"), int(m_shadowOpacity), 50);
    store.write(QStringLiteral("ShowShadow"), m_showShadow, true);
    store.write(QStringLiteral("ShadowDepth"), int(m_shadowDepth), 5);
    store.write(QStringLiteral("FillColour"), ColourValue(m_fillColour), ColourValue(AmbientBackColour()));
    store.write(QStringLiteral("BackColour"), ColourValue(m_backColour), ColourValue(AmbientBackColour()));
    store.write(QStringLiteral("BackColourIs"), int(m_backColourIs), 0);
    store.write(QStringLiteral("BorderColour"), ColourValue(m_borderColour), 0);
    store.write(QStringLiteral("CornerDepth"), int(m_cornerDepth), 10);
}

Colour GFXFrameX::AmbientBackColour() const
{
    if (const QWidget* container = parentWidget())
        return FromQRgb(container->palette().color(QPalette::Window).rgb());
    return 0xFFFFFF;
}

void GFXFrameX::AmbientChanged(const QString&) { Refresh(); }

void GFXFrameX::Refresh()
{
    PaintFrame();
    update();
}

void GFXFrameX::PaintFrame()
{
    const Colour back = m_backColourIs == kContainerColour ? AmbientBackColour() : m_backColour;
    m_surface.setBackColor(back);
    m_surface.setSize(width(), height());
    m_surface.clear();
    ++m_paintCount;
    if (m_frameStyle != kRoundedCorners && m_frameStyle != kSquareCorners)
        return;

    const std::int16_t w = TwipsToPixels(FrameLengthInTwips(width()));
    const std::int16_t h = TwipsToPixels(FrameLengthInTwips(height()));
    const std::int16_t cornerDepth = LimitCornerDepth(m_cornerDepth);
    gdi::DeviceContext dc(m_surface);
    std::int16_t right = w;
    std::int16_t bottom = h;
    if (m_showShadow) {
        frame_shadow::ShadowInputs in;
        in.back = back;
        in.width = w;
        in.height = h;
        in.depth = LimitShadowDepth(m_shadowDepth);
        in.corner = cornerDepth;
        in.opacity = LimitOpacity(m_shadowOpacity);
        in.style = m_frameStyle;
        frame_shadow::DrawShadow(dc, in);
        right = NarrowTo16(w - in.depth);
        bottom = NarrowTo16(h - in.depth);
    }
    dc.selectBrush(m_fillColour);
    dc.selectPen(m_borderColour);
    if (m_frameStyle == kSquareCorners)
        gdi::Rectangle(dc, 0, 0, right, bottom);
    else
        gdi::RoundRect(dc, 0, 0, right, bottom, cornerDepth, cornerDepth);
}

void GFXFrameX::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, QColor::fromRgb(ToQRgb(m_surface.backColor())));
    painter.drawImage(area.topLeft(), m_surface.image(), area);
}

void GFXFrameX::resizeEvent(QResizeEvent*) { Refresh(); }

void GFXFrameX::watchContainer()
{
    if (m_watchedContainer == parentWidget())
        return;
    if (m_watchedContainer)
        m_watchedContainer->removeEventFilter(this);
    m_watchedContainer = parentWidget();
    if (m_watchedContainer)
        m_watchedContainer->installEventFilter(this);
}

bool GFXFrameX::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange) {
        watchContainer();
        Refresh();
    }
    return QWidget::event(event);
}

bool GFXFrameX::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedContainer) {
        if (event->type() == QEvent::PaletteChange)
            AmbientChanged(QStringLiteral("BackColor"));
        else if (event->type() == QEvent::FontChange)
            AmbientChanged(QStringLiteral("Font"));
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace mozarina
