#include "xp_button.h"

#include "platform/fonts.h"
#include "platform/rounding.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QShortcutEvent>
#include <span>

namespace mozarina {

namespace {

// What the button's image holds before its first draw; it shows nowhere
// once the window is shaped, the four cut corners being outside the shape.
constexpr Colour kButtonFace = 0x00D8E9EC;

// The smallest side the button keeps, in twips.
constexpr int kMinimumTwips = 100;

// Of one button or of those held: left 1, right 2, middle 4, others 0.
short ButtonsCode(Qt::MouseButtons buttons)
{
    short code = 0;
    if (buttons & Qt::LeftButton)
        code |= 1;
    if (buttons & Qt::RightButton)
        code |= 2;
    if (buttons & Qt::MiddleButton)
        code |= 4;
    return code;
}

short ShiftCode(Qt::KeyboardModifiers modifiers)
{
    short code = 0;
    if (modifiers & Qt::ShiftModifier)
        code |= 1;
    if (modifiers & Qt::ControlModifier)
        code |= 2;
    if (modifiers & Qt::AltModifier)
        code |= 4;
    return code;
}

} // namespace

QString AccessKeyOf(const QString& caption)
{
    qsizetype start = 0;
    while (start < caption.size()) {
        const qsizetype amp = caption.indexOf(u'&', start);
        if (amp < 0 || amp == caption.size() - 1)
            return {};
        const QChar next = caption.at(amp + 1);
        if (next != u'&')
            return QString(next).toLower();
        start = amp + 2;
    }
    return {};
}

ccXPButton::ccXPButton(QWidget* parent, const QString& instanceName)
    : QWidget(parent)
    , m_instanceName(instanceName)
    , m_surface(0, 0, kButtonFace)
    , m_hooks(*this)
{
    setObjectName(instanceName);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Nothing is drawn until the settings are in.
    m_paintLocked = true;
    m_colours = InitColours();
    m_font = std::make_shared<FontObject>();
    m_fontConnection = connect(m_font.get(), &FontObject::FontChanged, this, &ccXPButton::FontChanged);
    ApplyFont();
    m_hWnd = win::HandleOf(this);
}

ccXPButton::~ccXPButton()
{
    disconnect(m_fontConnection);
    m_font.reset();
    UnhookWindows();
}

// --- properties ---

void ccXPButton::SetCaption(const QString& caption)
{
    m_caption = caption;
    SetAccessKey(AccessKeyOf(caption));
    Redraw();
    Notify(QStringLiteral("Caption"));
}

void ccXPButton::SetEnabled(bool enabled)
{
    // Stored before the widget is disabled: losing the focus to that must
    // find the button disabled already.
    m_inputs.Enabled = enabled;
    QWidget::setEnabled(enabled);
    m_paintLocked = false;
    Step({ .kind = ButtonEventKind::EnabledWritten, .on = enabled });
    Notify(QStringLiteral("Enabled"));
}

void ccXPButton::SetFont(std::shared_ptr<FontObject> font)
{
    if (!font)
        return;
    disconnect(m_fontConnection);
    m_font = std::move(font);
    m_fontConnection = connect(m_font.get(), &FontObject::FontChanged, this, &ccXPButton::FontChanged);
    FontChanged();
}

void ccXPButton::FontChanged()
{
    ApplyFont();
    Redraw();
    Notify(QStringLiteral("Font"));
}

void ccXPButton::ApplyFont()
{
    m_surface.setFontName(m_font->Name());
    m_surface.setFontSize(static_cast<float>(m_font->Size()));
}

void ccXPButton::SetForeColor(Colour colour)
{
    m_foreColor = colour;
    m_surface.setForeColor(colour);
    Redraw();
    Notify(QStringLiteral("ForeColor"));
}

void ccXPButton::SetFocusRect(bool on)
{
    m_focusRect = on;
    if (m_inputs.HasFocus)
        Redraw();
    Notify(QStringLiteral("FocusRect"));
}

void ccXPButton::SetAccessKey(const QString& key)
{
    if (m_shortcutId != 0) {
        releaseShortcut(m_shortcutId);
        m_shortcutId = 0;
    }
    if (!key.isEmpty())
        m_shortcutId = grabShortcut(QKeySequence::mnemonic(QStringLiteral("&") + key));
}

// --- persistence ---

struct ccXPButton::Property {
    const char* key;
    // What a missing key reads as; an invalid value keeps what the button holds.
    QVariant readDefault;
    // A value equal to this is left out of the store.
    QVariant writeDefault;
    void (*load)(ccXPButton& button, const QVariant& stored);
    QVariant (*save)(const ccXPButton& button);
    // Writing Enabled lifts the paint lock and draws, so it is loaded after the rest.
    bool loadedLast;
};

std::span<const ccXPButton::Property> ccXPButton::Properties()
{
    // In the order they are written.
    static const Property properties[] = {
        { "Caption", QStringLiteral("&OK"), QStringLiteral("&OK"),
            [](ccXPButton& b, const QVariant& v) { b.SetCaption(v.toString()); },
            [](const ccXPButton& b) { return QVariant(b.m_caption); }, false },
        { "Enabled", true, true, [](ccXPButton& b, const QVariant& v) { b.SetEnabled(v.toBool()); },
            [](const ccXPButton& b) { return QVariant(b.m_inputs.Enabled); }, true },
        { "ForeColor", 0, 0,
            [](ccXPButton& b, const QVariant& v) { b.SetForeColor(static_cast<Colour>(v.toLongLong() & 0xFFFFFFFF)); },
            [](const ccXPButton& b) { return QVariant(static_cast<int>(b.m_foreColor)); }, false },
        { "Font", QVariant(), QStringLiteral("Verdana"), [](ccXPButton& b, const QVariant& v) { b.LoadFont(v); },
            [](const ccXPButton& b) { return b.m_font->ToProperty(); }, false },
        { "FocusRect", true, true, [](ccXPButton& b, const QVariant& v) { b.SetFocusRect(v.toBool()); },
            [](const ccXPButton& b) { return QVariant(b.m_focusRect); }, false },
    };
    return properties;
}

void ccXPButton::LoadFont(const QVariant& stored)
{
    if (!stored.isValid()) {
        SetFont(m_font);
        return;
    }
    auto loaded = std::make_shared<FontObject>(m_font->Name(), m_font->Size());
    loaded->SetBold(m_font->Bold());
    loaded->SetItalic(m_font->Italic());
    loaded->SetCharset(m_font->Charset());
    loaded->AssignProperty(stored);
    SetFont(std::move(loaded));
}

void ccXPButton::ReadProperties(const PropertyStore& store)
{
    m_parentHwnd = win::HandleOf(window());
    for (const bool last : { false, true }) {
        for (const Property& property : Properties()) {
            if (property.loadedLast == last)
                property.load(*this, store.read(QString::fromLatin1(property.key), property.readDefault));
        }
    }
    HookWindows();
    m_paintLocked = false;
    Redraw();
}

void ccXPButton::WriteProperties(PropertyStore& store) const
{
    for (const Property& property : Properties())
        store.write(QString::fromLatin1(property.key), property.save(*this), property.writeDefault);
}

void ccXPButton::InitProperties()
{
    QString captions = QStringLiteral("|");
    for (const ccXPButton* other : window()->findChildren<ccXPButton*>()) {
        if (other != this)
            captions += other->Caption() + u'|';
    }
    QString caption;
    if (!captions.contains(QStringLiteral("|&OK|")))
        caption = QStringLiteral("&OK");
    else if (!captions.contains(QStringLiteral("|&Cancel|")))
        caption = QStringLiteral("&Cancel");
    else if (!captions.contains(QStringLiteral("|&Apply|")))
        caption = QStringLiteral("&Apply");
    else
        caption = m_instanceName;
    SetCaption(caption);
    SetForeColor(0);
    SetEnabled(true);
    SetFocusRect(true);
    // A button made while the program runs needs its messages as much as a
    // loaded one.
    m_parentHwnd = win::HandleOf(window());
    HookWindows();
    m_paintLocked = false;
    Redraw();
}

// --- hook ---

void ccXPButton::HookWindows()
{
    if (m_hooked)
        return;
    m_hooked = true;
    if (m_hooks.AttachHook(m_hWnd) >= 0)
        m_hooks.AddHookMessage(m_hWnd, win::WM_MOUSELEAVE, kHookAfter);
    // Forms here are never MDI children, so activation comes as WM_ACTIVATE.
    if (m_hooks.AttachHook(m_parentHwnd) >= 0)
        m_hooks.AddHookMessage(m_parentHwnd, win::WM_ACTIVATE, kHookAfter);
}

void ccXPButton::UnhookWindows()
{
    if (!m_hooked)
        return;
    m_hooked = false;
    m_hooks.DetachHook(m_hWnd);
    m_hooks.DetachHook(m_parentHwnd);
}

void ccXPButton::zSubclass_Proc(
    bool, bool&, win::LRESULT&, win::HWND& lng_hWnd, win::UINT& uMsg, win::WPARAM& wParam, win::LPARAM&)
{
    switch (uMsg) {
    case win::WM_MOUSELEAVE:
        if (lng_hWnd == m_hWnd)
            Step({ .kind = ButtonEventKind::MouseLeft });
        break;
    case win::WM_ACTIVATE:
    case win::WM_NCACTIVATE:
        if (lng_hWnd == m_parentHwnd) {
            if (win::LOWORD(wParam) != 0)
                Step({ .kind = ButtonEventKind::FormActivated,
                    .inside = Inside(mapFromGlobal(QCursor::pos()).toPointF()) });
            else
                Step({ .kind = ButtonEventKind::FormDeactivated });
        }
        break;
    default:
        break;
    }
}

void ccXPButton::SnapMouseTo()
{
    QPoint corner(0, 0);
    if (!win::ClientToScreen(m_hWnd, corner))
        return;
    const int x = static_cast<int>(RoundHalfEven(corner.x() + width() / 2.0));
    const int y = static_cast<int>(RoundHalfEven(corner.y() + height() / 2.0));
    win::SetCursorPos(x, y);
}

// --- drawing ---

void ccXPButton::Draw(ButtonState k)
{
    if (m_paintLocked)
        return;
    m_visualState = k;
    m_surface.setSize(width(), height());
    const QRegion shape = DrawButton(
        m_surface, k, { m_caption, m_inputs.Enabled, m_foreColor, m_focusRect, m_inputs.HasFocus }, m_colours);
    if (mask() != shape)
        setMask(shape);
    ++m_drawCount;
    update();
}

void ccXPButton::Step(const ButtonEvent& event, const std::function<void()>& raiseMouseMove)
{
    const ButtonStep step = NextButtonState(m_visualState, m_inputs, event);
    m_inputs = step.Inputs;
    if (step.TrackLeave)
        ButtonHooks::TrackMouseLeave(m_hWnd);
    if (step.Repaint)
        Draw(step.State);
    QPointer<ccXPButton> alive(this);
    switch (step.Raise) {
    case ButtonRaise::Nothing:
        break;
    case ButtonRaise::Click:
        emit Click();
        break;
    case ButtonRaise::ClickAfterPendingEvents:
        QCoreApplication::processEvents();
        if (alive)
            emit Click();
        break;
    case ButtonRaise::DblClick:
        emit DblClick();
        break;
    case ButtonRaise::MouseMove:
        if (raiseMouseMove)
            raiseMouseMove();
        break;
    case ButtonRaise::FormActivated:
    case ButtonRaise::FormDeactivated: {
        int state = step.Raise == ButtonRaise::FormActivated ? 1 : 0;
        emit FormActivate(state);
        break;
    }
    }
    if (alive)
        m_inputs = FinishButtonStep(m_inputs, step.Then);
}

bool ccXPButton::Inside(QPointF position) const
{
    const double x = position.x();
    const double y = position.y();
    return x >= 0 && x <= width() && y >= 0 && y <= height();
}

void ccXPButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QImage& image = m_surface.image();
    if (image.size() != size())
        painter.fillRect(rect(), QColor::fromRgb(ToQRgb(kButtonFace)));
    painter.drawImage(0, 0, image);
}

void ccXPButton::resizeEvent(QResizeEvent*)
{
    if (size() == m_checkedSize)
        return;
    const bool wasLocked = m_paintLocked;
    const int minimum = static_cast<int>(RoundHalfEven(double(kMinimumTwips) / kTwipsPerPixel));
    int w = width();
    int h = height();
    bool corrected = false;
    if (h * kTwipsPerPixel < kMinimumTwips) {
        m_paintLocked = true;
        h = minimum;
        corrected = true;
    }
    if (w * kTwipsPerPixel < kMinimumTwips) {
        m_paintLocked = true;
        w = minimum;
        corrected = true;
    }
    m_checkedSize = QSize(w, h);
    if (corrected) {
        resize(w, h);
        m_paintLocked = wasLocked;
    }
    if (!m_paintLocked)
        Redraw();
}

// --- the state machine ---

bool ccXPButton::event(QEvent* e)
{
    if (e->type() == QEvent::Shortcut) {
        auto* shortcut = static_cast<QShortcutEvent*>(e);
        if (shortcut->shortcutId() == m_shortcutId) {
            // Two buttons with one key: the key moves between them, as
            // Qt's own buttons do.
            if (shortcut->isAmbiguous())
                setFocus(Qt::ShortcutFocusReason);
            else
                Step({ .kind = ButtonEventKind::AccessKey });
            return true;
        }
    }
    return QWidget::event(e);
}

void ccXPButton::mousePressEvent(QMouseEvent* e)
{
    Step({ .kind = ButtonEventKind::MouseDown, .button = ButtonsCode(e->button()), .inside = Inside(e->position()) });
}

void ccXPButton::mouseMoveEvent(QMouseEvent* e) { PointerMoved(e->position(), e->buttons(), e->modifiers()); }

void ccXPButton::enterEvent(QEnterEvent* e)
{
    // The pointer also arrives without moving, when a window above it goes
    // away.
    const QPointF position = e->position();
    const Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
    const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    Step({ .kind = ButtonEventKind::PointerArrived, .inside = Inside(position) },
        [&] { RaiseMouseMove(position, buttons, modifiers); });
}

void ccXPButton::PointerMoved(QPointF position, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    Step({ .kind = ButtonEventKind::MouseMove, .inside = Inside(position) },
        [&] { RaiseMouseMove(position, buttons, modifiers); });
}

void ccXPButton::RaiseMouseMove(QPointF position, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    short button = ButtonsCode(buttons);
    short shift = ShiftCode(modifiers);
    float x = static_cast<float>(position.x());
    float y = static_cast<float>(position.y());
    emit MouseMove(button, shift, x, y);
}

void ccXPButton::mouseReleaseEvent(QMouseEvent* e)
{
    Step({ .kind = ButtonEventKind::MouseUp, .button = ButtonsCode(e->button()) });
}

void ccXPButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    Step({ .kind = ButtonEventKind::DoubleClick, .button = ButtonsCode(e->button()) });
}

void ccXPButton::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Step({ .kind = ButtonEventKind::EnterKey });
        return;
    case Qt::Key_Space:
        Step({ .kind = ButtonEventKind::SpaceDown });
        return;
    case Qt::Key_Left:
    case Qt::Key_Up:
        focusNextPrevChild(false);
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        focusNextPrevChild(true);
        return;
    default:
        QWidget::keyPressEvent(e);
    }
}

void ccXPButton::keyReleaseEvent(QKeyEvent* e)
{
    // The window system repeats a held key as release and press pairs;
    // only the real release counts.
    if (e->key() != Qt::Key_Space || e->isAutoRepeat()) {
        QWidget::keyReleaseEvent(e);
        return;
    }
    Step({ .kind = ButtonEventKind::SpaceUp });
}

void ccXPButton::focusInEvent(QFocusEvent* e)
{
    // Focus stays with the button while its window is inactive (see
    // focusOutEvent); getting it back with the window is no news.
    if (e->reason() == Qt::ActiveWindowFocusReason && m_inputs.HasFocus)
        return;
    Step({ .kind = ButtonEventKind::GotFocus });
}

void ccXPButton::focusOutEvent(QFocusEvent* e)
{
    // Qt takes the focus away while the window is inactive; the button
    // keeps it, and the activation message draws what that means.
    if (e->reason() == Qt::ActiveWindowFocusReason)
        return;
    Step({ .kind = ButtonEventKind::LostFocus });
}

void ccXPButton::AmbientChanged(const QString& propertyName, bool displayAsDefault)
{
    Step({ .kind = propertyName == QStringLiteral("DisplayAsDefault") ? ButtonEventKind::DisplayAsDefaultChanged
                                                                      : ButtonEventKind::OtherAmbientChanged,
        .on = displayAsDefault });
}

} // namespace mozarina
