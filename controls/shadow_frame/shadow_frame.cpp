/*
 * Keeps a frame widget's settings and paints them into an image that paint events merely copy to
 * the screen. One table describes every setting, and the setters, loading, saving and defaults all
 * go through it, so they agree on keys, types and limits. A setter, a load, a resize or a change
 * in the parent ends in Refresh, which redraws the image at once and then asks Qt to show it. An
 * event filter on the parent reports palette and font changes, and has to move along when the
 * widget gets a new parent.
 */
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
#include <span>
#include <type_traits>
#include <variant>

namespace mozarina {

namespace {

// Frame lengths are 16-bit twips; a larger frame paints as if it were the
// largest that fits and leaves the rest in the background colour.
std::int16_t FrameLengthInTwips(int pixels)
{
    // At 15 twips a pixel, 2184 pixels give 32760 and still fit; 2185 would give 32775 and is held
    // at 32767, which converts back to 2184 pixels.
    const double twips = RoundHalfEven(double(pixels) * kTwipsPerPixel);
    return std::int16_t(std::clamp(twips, 0.0, double(std::numeric_limits<std::int16_t>::max())));
}

// A number from a store, or `fallback` when the entry is not one.
std::int64_t StoredNumber(const QVariant& v, std::int64_t fallback)
{
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    return ok ? n : fallback;
}

// Colours are stored as signed numbers, so one with the top bit set is written as negative; Assign
// turns it back into the same colour.
QVariant ColourValue(Colour c) { return QVariant(static_cast<int>(static_cast<std::int32_t>(c))); }

constexpr std::int64_t kAnyInt32Low = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kAnyInt32High = std::numeric_limits<std::int32_t>::max();
// Colours reach beyond the signed 32-bit range, which is why limits and values travel as 64-bit
// numbers.
constexpr std::int64_t kAnyColourHigh = std::numeric_limits<Colour>::max();

} // namespace

// One row of the settings table. The type of the member pointer also selects how Assign converts a
// number and which form StoredForm gives it, so changing a member's type changes how it is loaded
// and saved.
struct GFXFrameX::Property {
    using MemberPointer
        = std::variant<std::int32_t GFXFrameX::*, std::int16_t GFXFrameX::*, bool GFXFrameX::*, Colour GFXFrameX::*>;
    const char* Key; // also the name a write reports
    MemberPointer Member;
    std::int64_t DefaultValue; // not used where the default is the ambient back colour
    bool AmbientDefault;
    // What a property write keeps to; loaded values are taken as they are.
    std::int64_t Lowest;
    std::int64_t Highest;
};

// The rows sit in a function-local static, built on first use and shared by all frames; they hold
// no per-frame values, only pointers to the members that do.
std::span<const GFXFrameX::Property> GFXFrameX::Properties()
{
    // In the order of Setting, which is the store's.
    static const Property properties[] = {
        { "FrameStyle", &GFXFrameX::m_FrameStyle, kSquareCorners, false, kAnyInt32Low, kAnyInt32High },
        { "ShadowOpacity", &GFXFrameX::m_ShadowOpacity, 50, false, 0, 100 },
        { "ShowShadow", &GFXFrameX::m_ShowShadow, true, false, 0, 1 },
        { "ShadowDepth", &GFXFrameX::m_ShadowDepth, 5, false, 2, kMaxShadowDepth },
        { "FillColour", &GFXFrameX::m_FillColour, 0, true, 0, kAnyColourHigh },
        { "BackColour", &GFXFrameX::m_BackColour, 0, true, 0, kAnyColourHigh },
        { "BackColourIs", &GFXFrameX::m_BackColourIs, kContainerColour, false, kAnyInt32Low, kAnyInt32High },
        { "BorderColour", &GFXFrameX::m_BorderColour, 0x000000, false, 0, kAnyColourHigh },
        { "CornerDepth", &GFXFrameX::m_CornerDepth, 10, false, 0, 50 },
    };
    return properties;
}

// The enum value is the row index, unchecked: ShadowDepth is 3 and picks the fourth row. A setting
// added to the enum or the table alone would shift the rows after it onto the wrong members.
const GFXFrameX::Property& GFXFrameX::PropertyOf(Setting setting)
{
    return Properties()[static_cast<std::size_t>(setting)];
}

// Widens whichever member the row points at: a bool becomes 0 or 1, and a colour stays
// non-negative because it is unsigned.
std::int64_t GFXFrameX::ValueOf(const Property& property) const
{
    return std::visit([this](auto member) { return static_cast<std::int64_t>(this->*member); }, property.Member);
}

// Fits the value to the member's type only; the row's own limits are not applied here. A 16-bit
// setting given 40000 becomes 32767, and a colour given -1 becomes 0xFFFFFFFF.
void GFXFrameX::Assign(const Property& property, std::int64_t value)
{
    std::visit(
        [this, value](auto member) {
            using T = std::remove_reference_t<decltype(this->*member)>;
            if constexpr (std::is_same_v<T, bool>)
                this->*member = value != 0;
            else if constexpr (std::is_same_v<T, std::int16_t>)
                // What does not fit 16 bits at all is held at its nearest end.
                this->*member = static_cast<std::int16_t>(std::clamp<std::int64_t>(
                    value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
            else
                // 32-bit settings keep the low 32 bits, so a colour stored as
                // a negative number reads back as the same colour.
                this->*member = static_cast<T>(static_cast<std::uint32_t>(value));
        },
        property.Member);
}

// Values and defaults both pass through here on saving, so the store compares like with like.
QVariant GFXFrameX::StoredForm(const Property& property, std::int64_t value)
{
    if (std::holds_alternative<bool GFXFrameX::*>(property.Member))
        return QVariant(value != 0);
    if (std::holds_alternative<Colour GFXFrameX::*>(property.Member))
        return ColourValue(static_cast<Colour>(value));
    return QVariant(static_cast<int>(value));
}

QVariant GFXFrameX::DefaultOf(const Property& property) const
{
    return property.AmbientDefault ? ColourValue(AmbientBackColour()) : StoredForm(property, property.DefaultValue);
}

void GFXFrameX::Write(Setting setting, std::int64_t value)
{
    const Property& property = PropertyOf(setting);
    // Clamping comes before the narrowing in Assign, so a ShadowDepth of 1 is stored as 2 and one
    // of 70000 as 50.
    Assign(property, std::clamp(value, property.Lowest, property.Highest));
    // The notice goes out even when the value did not change, and before the repaint: a directly
    // connected slot reads the new setting but still finds the old image.
    emit PropertyChanged(QString::fromLatin1(property.Key));
    Refresh();
}

// Loading skips the limits, so the paint applies them here without altering the member. A loaded
// ShadowDepth of 0 is used as 2, which keeps the shadow blend from dividing by zero. The cast
// suits only settings whose limits fit 16 bits.
std::int16_t GFXFrameX::Limited(Setting setting) const
{
    const Property& property = PropertyOf(setting);
    return static_cast<std::int16_t>(std::clamp(ValueOf(property), property.Lowest, property.Highest));
}

std::int16_t TwipsToPixels(std::int16_t twips)
{
    const float twipsPerPixel = kTwipsPerPixel;
    return NarrowTo16(RoundHalfEvenToInt(double(twips) / double(twipsPerPixel)));
}

GFXFrameX::GFXFrameX(QWidget* parent)
    : QWidget(parent)
{
    // Qt will not erase the background before a paint event, so paintEvent has to cover the whole
    // exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    InitProperties();
    WatchContainer();
}

GFXFrameX::~GFXFrameX() = default;

void GFXFrameX::SetFrameStyle(std::int32_t style) { Write(Setting::FrameStyle, style); }
void GFXFrameX::SetShadowOpacity(int opacity) { Write(Setting::ShadowOpacity, opacity); }
void GFXFrameX::SetShowShadow(bool show) { Write(Setting::ShowShadow, show); }
void GFXFrameX::SetShadowDepth(int depth) { Write(Setting::ShadowDepth, depth); }
void GFXFrameX::SetFillColour(Colour colour) { Write(Setting::FillColour, colour); }
void GFXFrameX::SetBackColour(Colour colour) { Write(Setting::BackColour, colour); }
void GFXFrameX::SetBackColourIs(std::int32_t source) { Write(Setting::BackColourIs, source); }
void GFXFrameX::SetBorderColour(Colour colour) { Write(Setting::BorderColour, colour); }
void GFXFrameX::SetCornerDepth(int depth) { Write(Setting::CornerDepth, depth); }

// Settings with an ambient default take a copy of the parent's colour as it is now; a later
// palette change does not update those copies.
void GFXFrameX::InitProperties()
{
    for (const Property& property : Properties())
        Assign(property, property.AmbientDefault ? AmbientBackColour() : property.DefaultValue);
}

void GFXFrameX::ReadProperties(const PropertyStore& store)
{
    for (const Property& property : Properties()) {
        // The ambient colour is asked for afresh for each key that defaults to it.
        const QVariant fallback = DefaultOf(property);
        const QVariant stored = store.Read(QString::fromLatin1(property.Key), fallback);
        if (std::holds_alternative<bool GFXFrameX::*>(property.Member))
            Assign(property, stored.toBool());
        else
            Assign(property, StoredNumber(stored, StoredNumber(fallback, 0)));
    }
    Refresh();
}

void GFXFrameX::WriteProperties(PropertyStore& store) const
{
    // The default is worked out at saving time, so a FillColour equal to the parent's present
    // colour is left out and takes the colour of whatever parent it has when loaded again.
    for (const Property& property : Properties())
        store.Write(QString::fromLatin1(property.Key), StoredForm(property, ValueOf(property)), DefaultOf(property));
}

Colour GFXFrameX::AmbientBackColour() const
{
    if (const QWidget* container = parentWidget())
        return FromQRgb(container->palette().color(QPalette::Window).rgb());
    return 0xFFFFFF;
}

void GFXFrameX::AmbientChanged(const QString&) { Refresh(); }

// Several writes in a row redraw the image each time, while Qt may merge the pending updates into
// one paint event.
void GFXFrameX::Refresh()
{
    PaintFrame();
    update();
}

void GFXFrameX::PaintFrame()
{
    // BackColour takes effect only when BackColourIs is non-zero; otherwise the parent's colour is
    // looked up again at each paint.
    const Colour back = m_BackColourIs == kContainerColour ? AmbientBackColour() : m_BackColour;
    m_Surface.SetBackColor(back);
    m_Surface.SetSize(width(), height());
    m_Surface.Clear();
    ++m_PaintCount;
    if (m_FrameStyle != kRoundedCorners && m_FrameStyle != kSquareCorners)
        return;

    // Going through twips leaves ordinary sizes unchanged and caps the drawn frame at 2184 pixels,
    // while the surface keeps the widget's full size.
    const std::int16_t w = TwipsToPixels(FrameLengthInTwips(width()));
    const std::int16_t h = TwipsToPixels(FrameLengthInTwips(height()));
    const std::int16_t cornerDepth = Limited(Setting::CornerDepth);
    gdi::DeviceContext dc(m_Surface);
    std::int16_t right = w;
    std::int16_t bottom = h;
    if (m_ShowShadow) {
        frame_shadow::ShadowInputs in;
        in.Back = back;
        in.Width = w;
        in.Height = h;
        in.Depth = Limited(Setting::ShadowDepth);
        in.Corner = cornerDepth;
        in.Opacity = Limited(Setting::ShadowOpacity);
        in.Style = m_FrameStyle;
        frame_shadow::DrawShadow(dc, in);
        // The body gives up the shadow's depth on the right and bottom: a 100 by 60 frame with
        // depth 5 draws its body to 95 by 55. It is drawn last so that it covers the inner parts
        // of the rings.
        right = NarrowTo16(w - in.Depth);
        bottom = NarrowTo16(h - in.Depth);
    }
    // DrawShadow leaves no brush and the last ring's pen, so both must be selected after it.
    dc.SelectBrush(m_FillColour);
    dc.SelectPen(m_BorderColour);
    if (m_FrameStyle == kSquareCorners)
        gdi::Rectangle(dc, 0, 0, right, bottom);
    else
        gdi::RoundRect(dc, 0, 0, right, bottom, cornerDepth, cornerDepth);
}

void GFXFrameX::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    // The fill covers any exposed part the image does not reach, such as before the first repaint.
    painter.fillRect(area, QColor::fromRgb(ToQRgb(m_Surface.BackColor())));
    painter.drawImage(area.topLeft(), m_Surface.Image(), area);
}

void GFXFrameX::resizeEvent(QResizeEvent*) { Refresh(); }

// Moves the event filter from the old parent to the present one. The guarded pointer turns null
// when the watched parent is destroyed, so the removal never touches a dead widget.
void GFXFrameX::WatchContainer()
{
    if (m_WatchedContainer == parentWidget())
        return;
    if (m_WatchedContainer)
        m_WatchedContainer->removeEventFilter(this);
    m_WatchedContainer = parentWidget();
    if (m_WatchedContainer)
        m_WatchedContainer->installEventFilter(this);
}

bool GFXFrameX::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange) {
        // By the time this event arrives parentWidget() is the new parent, so the filter moves
        // first and the repaint picks up the new ambient colour.
        WatchContainer();
        Refresh();
    }
    return QWidget::event(event);
}

bool GFXFrameX::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_WatchedContainer) {
        if (event->type() == QEvent::PaletteChange)
            AmbientChanged(QStringLiteral("BackColor"));
        else if (event->type() == QEvent::FontChange)
            AmbientChanged(QStringLiteral("Font"));
    }
    // The event is passed on, not consumed, so the parent still handles its own palette or font
    // change.
    return QWidget::eventFilter(watched, event);
}

} // namespace mozarina
