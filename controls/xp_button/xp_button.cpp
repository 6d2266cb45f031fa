/*
 * Runs the button as a Qt widget. Qt events and hooked window messages become ButtonEvents, and
 * Step passes each to NextButtonState with the last drawn state and m_Inputs, then stores the new
 * inputs, draws, raises the signal and ends the press. Draw renders into m_Surface, and paintEvent
 * only copies that image to the screen. A new button is locked against painting; ReadProperties or
 * InitProperties must run to fill in its settings, hook the windows and lift the lock.
 */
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
    // The bits add up, so left and right held together give 3.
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

// The first single ampersand with a character after it decides, in lower case; a doubled one
// stands for a literal ampersand and is stepped over. "Save && E&xit" gives "x", while "R&&D" and
// a caption ending in a lone ampersand give an empty string.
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
    , m_InstanceName(instanceName)
    , m_Surface(0, 0, kButtonFace)
    , m_Hooks(*this)
{
    setObjectName(instanceName);
    // Qt then leaves the background uncleared, so paintEvent has to cover every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves would arrive only while a mouse button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Nothing is drawn until the settings are in.
    m_PaintLocked = true;
    m_Colours = InitColours();
    m_Font = std::make_shared<FontObject>();
    m_FontConnection = connect(m_Font.get(), &FontObject::FontChanged, this, &ccXPButton::FontChanged);
    ApplyFont();
    m_hWnd = win::HandleOf(this);
}

ccXPButton::~ccXPButton()
{
    // The font is shared and may outlive the button, so its signal is cut off before anything is
    // torn down.
    disconnect(m_FontConnection);
    m_Font.reset();
    UnhookWindows();
}

// --- properties ---

void ccXPButton::SetCaption(const QString& caption)
{
    m_Caption = caption;
    // The shortcut follows the caption: "&OK" grabs the key "o", and a caption without an access
    // key gives up the one held before.
    SetAccessKey(AccessKeyOf(caption));
    Redraw();
    Notify(QStringLiteral("Caption"));
}

void ccXPButton::SetEnabled(bool enabled)
{
    // Stored before the widget is disabled: losing the focus to that must
    // find the button disabled already.
    m_Inputs.Enabled = enabled;
    QWidget::setEnabled(enabled);
    m_PaintLocked = false;
    // When disabling takes the focus away, setEnabled has already run a LostFocus step, which
    // dropped the focus and any press but drew nothing because Enabled was false. This step does
    // the drawing, for which the lock had to be lifted.
    Step({ .Kind = ButtonEventKind::EnabledWritten, .On = enabled });
    Notify(QStringLiteral("Enabled"));
}

void ccXPButton::SetFont(std::shared_ptr<FontObject> font)
{
    if (!font)
        return;
    // LoadFont may pass in the font already held; without this disconnect it would be connected
    // twice and each change would redraw twice.
    disconnect(m_FontConnection);
    m_Font = std::move(font);
    m_FontConnection = connect(m_Font.get(), &FontObject::FontChanged, this, &ccXPButton::FontChanged);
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
    m_Surface.SetFontName(m_Font->Name());
    m_Surface.SetFontSize(static_cast<float>(m_Font->Size()));
}

void ccXPButton::SetForeColor(Colour colour)
{
    m_ForeColor = colour;
    m_Surface.SetForeColor(colour);
    Redraw();
    Notify(QStringLiteral("ForeColor"));
}

void ccXPButton::SetFocusRect(bool on)
{
    m_FocusRect = on;
    // The frame shows only on a focused button, so otherwise the picture would not change.
    if (m_Inputs.HasFocus)
        Redraw();
    Notify(QStringLiteral("FocusRect"));
}

void ccXPButton::SetAccessKey(const QString& key)
{
    // Id 0 means no shortcut is held. One left grabbed would no longer match the id that event()
    // tests, yet would still make its key ambiguous for other buttons.
    if (m_ShortcutId != 0) {
        releaseShortcut(m_ShortcutId);
        m_ShortcutId = 0;
    }
    if (!key.isEmpty())
        m_ShortcutId = grabShortcut(QKeySequence::mnemonic(QStringLiteral("&") + key));
}

// --- persistence ---

struct ccXPButton::Property {
    const char* Key;
    // What a missing key reads as; an invalid value keeps what the button holds.
    QVariant ReadDefault;
    // A value equal to this is left out of the store.
    QVariant WriteDefault;
    void (*Load)(ccXPButton& button, const QVariant& stored);
    QVariant (*Save)(const ccXPButton& button);
    // Writing Enabled lifts the paint lock and draws, so it is loaded after the rest.
    bool LoadedLast;
};

// ReadProperties and WriteProperties both walk this one table, so a row added here is loaded and
// saved alike. ForeColor is saved as a signed int, so a colour with its top bit set is stored as a
// negative number; loading keeps the low 32 bits, which turns -1 back into 0xFFFFFFFF.
std::span<const ccXPButton::Property> ccXPButton::Properties()
{
    // In the order they are written.
    static const Property properties[] = {
        { "Caption", QStringLiteral("&OK"), QStringLiteral("&OK"),
            [](ccXPButton& b, const QVariant& v) { b.SetCaption(v.toString()); },
            [](const ccXPButton& b) { return QVariant(b.m_Caption); }, false },
        { "Enabled", true, true, [](ccXPButton& b, const QVariant& v) { b.SetEnabled(v.toBool()); },
            [](const ccXPButton& b) { return QVariant(b.m_Inputs.Enabled); }, true },
        { "ForeColor", 0, 0,
            [](ccXPButton& b, const QVariant& v) { b.SetForeColor(static_cast<Colour>(v.toLongLong() & 0xFFFFFFFF)); },
            [](const ccXPButton& b) { return QVariant(static_cast<int>(b.m_ForeColor)); }, false },
        { "Font", QVariant(), QStringLiteral("Verdana"), [](ccXPButton& b, const QVariant& v) { b.LoadFont(v); },
            [](const ccXPButton& b) { return b.m_Font->ToProperty(); }, false },
        { "FocusRect", true, true, [](ccXPButton& b, const QVariant& v) { b.SetFocusRect(v.toBool()); },
            [](const ccXPButton& b) { return QVariant(b.m_FocusRect); }, false },
    };
    return properties;
}

void ccXPButton::LoadFont(const QVariant& stored)
{
    if (!stored.isValid()) {
        SetFont(m_Font);
        return;
    }
    // Works on a copy, because other holders may share the present font and must not see it
    // change. Attributes missing from the store carry over: a stored map with only Size 12 turns
    // Verdana 8.25 into Verdana 12.
    auto loaded = std::make_shared<FontObject>(m_Font->Name(), m_Font->Size());
    loaded->SetBold(m_Font->Bold());
    loaded->SetItalic(m_Font->Italic());
    loaded->SetCharset(m_Font->Charset());
    loaded->AssignProperty(stored);
    SetFont(std::move(loaded));
}

void ccXPButton::ReadProperties(const PropertyStore& store)
{
    // Must be set before HookWindows, which attaches to this handle to hear of activation.
    m_ParentHwnd = win::HandleOf(window());
    for (const bool last : { false, true }) {
        for (const Property& property : Properties()) {
            if (property.LoadedLast == last)
                property.Load(*this, store.Read(QString::fromLatin1(property.Key), property.ReadDefault));
        }
    }
    HookWindows();
    m_PaintLocked = false;
    Redraw();
}

void ccXPButton::WriteProperties(PropertyStore& store) const
{
    for (const Property& property : Properties())
        store.Write(QString::fromLatin1(property.Key), property.Save(*this), property.WriteDefault);
}

void ccXPButton::InitProperties()
{
    // Bars on both sides make the searches below match whole captions only. With one other button
    // captioned "&OK" the list is "|&OK|", so this one becomes "&Cancel"; a caption such as
    // "&OKAY" would not count as "&OK".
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
        caption = m_InstanceName;
    SetCaption(caption);
    SetForeColor(0);
    SetEnabled(true);
    SetFocusRect(true);
    // A button made while the program runs needs its messages as much as a
    // loaded one.
    m_ParentHwnd = win::HandleOf(window());
    HookWindows();
    m_PaintLocked = false;
    Redraw();
}

// --- hook ---

void ccXPButton::HookWindows()
{
    // The flag is set even if an attach fails, so a later call does not try again. A message is
    // asked for only on a window whose attach succeeded.
    if (m_Hooked)
        return;
    m_Hooked = true;
    if (m_Hooks.AttachHook(m_hWnd) >= 0)
        m_Hooks.AddHookMessage(m_hWnd, win::WM_MOUSELEAVE, kHookAfter);
    // Forms here are never MDI children, so activation comes as WM_ACTIVATE.
    if (m_Hooks.AttachHook(m_ParentHwnd) >= 0)
        m_Hooks.AddHookMessage(m_ParentHwnd, win::WM_ACTIVATE, kHookAfter);
}

void ccXPButton::UnhookWindows()
{
    if (!m_Hooked)
        return;
    m_Hooked = false;
    m_Hooks.DetachHook(m_hWnd);
    m_Hooks.DetachHook(m_ParentHwnd);
}

void ccXPButton::zSubclass_Proc(
    bool, bool&, win::LRESULT&, win::HWND& lng_hWnd, win::UINT& uMsg, win::WPARAM& wParam, win::LPARAM&)
{
    switch (uMsg) {
    case win::WM_MOUSELEAVE:
        if (lng_hWnd == m_hWnd)
            Step({ .Kind = ButtonEventKind::MouseLeft });
        break;
    case win::WM_ACTIVATE:
    case win::WM_NCACTIVATE:
        if (lng_hWnd == m_ParentHwnd) {
            // The low word holds the activation state, 0 for inactive; the high word tells whether
            // the window is minimised and must not count. The message carries no pointer position,
            // so that is read from the cursor.
            if (win::LOWORD(wParam) != 0)
                Step({ .Kind = ButtonEventKind::FormActivated,
                    .Inside = Inside(mapFromGlobal(QCursor::pos()).toPointF()) });
            else
                Step({ .Kind = ButtonEventKind::FormDeactivated });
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
    // Halving as a double keeps the odd half pixel until the rounding: a button 75 wide with its
    // left side at 100 gives 137.5, then 138.
    const int x = static_cast<int>(RoundHalfEven(corner.x() + width() / 2.0));
    const int y = static_cast<int>(RoundHalfEven(corner.y() + height() / 2.0));
    win::SetCursorPos(x, y);
}

// --- drawing ---

void ccXPButton::Draw(ButtonState k)
{
    // While locked, m_VisualState is left alone too, so it stays the state last drawn, which
    // NextButtonState compares against.
    if (m_PaintLocked)
        return;
    m_VisualState = k;
    m_Surface.SetSize(width(), height());
    // The values fill ButtonLook by position; the last two are both bool, so swapping them would
    // still compile.
    const QRegion shape = DrawButton(
        m_Surface, k, { m_Caption, m_Inputs.Enabled, m_ForeColor, m_FocusRect, m_Inputs.HasFocus }, m_Colours);
    // The shape depends on the size alone, so most draws can skip reshaping the window.
    if (mask() != shape)
        setMask(shape);
    ++m_DrawCount;
    update();
}

// The order is fixed. Inputs are stored first because Draw reads Enabled and HasFocus from them,
// and drawing precedes the signal so that a handler finds the button in its new state. On a
// release over the button, for example, it turns Hot, Click is raised with the press still
// pending, and only then is the press ended.
void ccXPButton::Step(const ButtonEvent& event, const std::function<void()>& raiseMouseMove)
{
    const ButtonStep step = NextButtonState(m_VisualState, m_Inputs, event);
    m_Inputs = step.Inputs;
    // Windows reports a leave once per request, so the request is renewed at each step that finds
    // the pointer inside.
    if (step.TrackLeave)
        ButtonHooks::TrackMouseLeave(m_hWnd);
    if (step.Repaint)
        Draw(step.State);
    // A handler may delete the button, after which no member can be touched.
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
    // Starts from m_Inputs and not step.Inputs: if a Click handler disabled the button, the older
    // copy would mark it enabled again.
    if (alive)
        m_Inputs = FinishButtonStep(m_Inputs, step.Then);
}

bool ccXPButton::Inside(QPointF position) const
{
    // Both ends count as inside: on a button 75 wide, x = 75 is in and x = 75.5 is out.
    const double x = position.x();
    const double y = position.y();
    return x >= 0 && x <= width() && y >= 0 && y <= height();
}

void ccXPButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QImage& image = m_Surface.Image();
    // The image is empty before the first draw and keeps its old size when a resize comes under
    // the paint lock, so the area it may not reach is filled first.
    if (image.size() != size())
        painter.fillRect(rect(), QColor::fromRgb(ToQRgb(kButtonFace)));
    painter.drawImage(0, 0, image);
}

void ccXPButton::resizeEvent(QResizeEvent*)
{
    if (size() == m_CheckedSize)
        return;
    const bool wasLocked = m_PaintLocked;
    const int minimum = static_cast<int>(RoundHalfEven(double(kMinimumTwips) / kTwipsPerPixel));
    int w = width();
    int h = height();
    bool corrected = false;
    // Compared in twips: at 15 twips to a pixel, a height of 6 is 90 and too small, and becomes 7,
    // from 6.67 rounded.
    if (h * kTwipsPerPixel < kMinimumTwips) {
        m_PaintLocked = true;
        h = minimum;
        corrected = true;
    }
    if (w * kTwipsPerPixel < kMinimumTwips) {
        m_PaintLocked = true;
        w = minimum;
        corrected = true;
    }
    // Recorded before resize(), which sends another resize event; that one finds its size already
    // checked and returns, leaving a single redraw at the end. The lock goes back to what it was,
    // so a correction before loading does not start painting early.
    m_CheckedSize = QSize(w, h);
    if (corrected) {
        resize(w, h);
        m_PaintLocked = wasLocked;
    }
    if (!m_PaintLocked)
        Redraw();
}

// --- the state machine ---

bool ccXPButton::event(QEvent* e)
{
    if (e->type() == QEvent::Shortcut) {
        auto* shortcut = static_cast<QShortcutEvent*>(e);
        if (shortcut->shortcutId() == m_ShortcutId) {
            // Two buttons with one key: the key moves between them, as
            // Qt's own buttons do.
            if (shortcut->isAmbiguous())
                setFocus(Qt::ShortcutFocusReason);
            else
                Step({ .Kind = ButtonEventKind::AccessKey });
            return true;
        }
    }
    return QWidget::event(e);
}

void ccXPButton::mousePressEvent(QMouseEvent* e)
{
    Step({ .Kind = ButtonEventKind::MouseDown, .Button = ButtonsCode(e->button()), .Inside = Inside(e->position()) });
}

void ccXPButton::mouseMoveEvent(QMouseEvent* e) { PointerMoved(e->position(), e->buttons(), e->modifiers()); }

void ccXPButton::enterEvent(QEnterEvent* e)
{
    // The pointer also arrives without moving, when a window above it goes
    // away.
    const QPointF position = e->position();
    const Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
    const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    // The lambda refers to locals of this function, which works because Step calls it before
    // returning and does not keep it.
    Step({ .Kind = ButtonEventKind::PointerArrived, .Inside = Inside(position) },
        [&] { RaiseMouseMove(position, buttons, modifiers); });
}

void ccXPButton::PointerMoved(QPointF position, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    Step({ .Kind = ButtonEventKind::MouseMove, .Inside = Inside(position) },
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
    // No position is passed: Qt keeps sending moves while the button is held, even from outside,
    // so MouseInside is current. A press dragged off and released there raises no Click.
    Step({ .Kind = ButtonEventKind::MouseUp, .Button = ButtonsCode(e->button()) });
}

void ccXPButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    Step({ .Kind = ButtonEventKind::DoubleClick, .Button = ButtonsCode(e->button()) });
}

void ccXPButton::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    // Enter clicks as it goes down, while space only shows the press and clicks on release.
    // Handled keys return without the base class, so the parent widget does not receive them.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Step({ .Kind = ButtonEventKind::EnterKey });
        return;
    case Qt::Key_Space:
        Step({ .Kind = ButtonEventKind::SpaceDown });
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
    Step({ .Kind = ButtonEventKind::SpaceUp });
}

void ccXPButton::focusInEvent(QFocusEvent* e)
{
    // Focus stays with the button while its window is inactive (see
    // focusOutEvent); getting it back with the window is no news.
    if (e->reason() == Qt::ActiveWindowFocusReason && m_Inputs.HasFocus)
        return;
    Step({ .Kind = ButtonEventKind::GotFocus });
}

void ccXPButton::focusOutEvent(QFocusEvent* e)
{
    // Qt takes the focus away while the window is inactive; the button
    // keeps it, and the activation message draws what that means.
    if (e->reason() == Qt::ActiveWindowFocusReason)
        return;
    // This also drops a press in progress, so a space key still held when the focus moves away
    // raises no Click.
    Step({ .Kind = ButtonEventKind::LostFocus });
}

void ccXPButton::AmbientChanged(const QString& propertyName, bool displayAsDefault)
{
    // The default flag is stored whichever property changed, but only DisplayAsDefault leads to
    // drawing: an enabled button without the pointer turns Focused when the flag comes on and
    // Normal when it goes off.
    Step({ .Kind = propertyName == QStringLiteral("DisplayAsDefault") ? ButtonEventKind::DisplayAsDefaultChanged
                                                                      : ButtonEventKind::OtherAmbientChanged,
        .On = displayAsDefault });
}

} // namespace mozarina
