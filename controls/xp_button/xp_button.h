#pragma once

#include "controls/xp_button/button_hook.h"
#include "controls/xp_button/button_paint.h"
#include "controls/xp_button/button_state.h"
#include "controls/xp_button/font_object.h"
#include "platform/colour.h"
#include "platform/property_store.h"
#include "platform/raster_surface.h"
#include "platform/wndproc.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <span>

namespace mozarina {

// ccXPButton, the XP-style push button of every command of the control
// window: five visual states drawn into its own image
// (see button_paint.h), a click on left-button release, space, Enter or the
// access key, and its settings kept in a property store.
//
// The container creates it, then calls ReadProperties (saved settings) or
// InitProperties (a new button); until then nothing is drawn.
class ccXPButton : public QWidget, public SubclassCallback {
    Q_OBJECT
public:
    ccXPButton(QWidget* parent, const QString& instanceName);
    ~ccXPButton() override;

    // The hook callback of button_hook.h (zSubclass_Proc: the messages of the
    // hooked windows come in here); not for the container.
    void zSubclass_Proc(bool bBefore, bool& bHandled, win::LRESULT& lReturn, win::HWND& lng_hWnd, win::UINT& uMsg,
        win::WPARAM& wParam, win::LPARAM& lParam) override;
    // Moves the mouse pointer to the button's centre.
    void SnapMouseTo();
    win::HWND hWnd() const { return m_hWnd; }

    QString Caption() const { return m_Caption; }
    void SetCaption(const QString& caption);
    bool Enabled() const { return m_Inputs.Enabled; }
    void SetEnabled(bool enabled);
    // The held object itself: a change made through it reaches the button.
    std::shared_ptr<FontObject> Font() const { return m_Font; }
    void SetFont(std::shared_ptr<FontObject> font);
    Colour ForeColor() const { return m_ForeColor; }
    void SetForeColor(Colour colour);
    bool FocusRect() const { return m_FocusRect; }
    void SetFocusRect(bool on);

    // Loads saved settings, hooks the button's and the form's windows and
    // draws once.
    void ReadProperties(const PropertyStore& store);
    void WriteProperties(PropertyStore& store) const;
    // A new button without saved settings: the first free caption of "&OK",
    // "&Cancel", "&Apply" on its form (else its instance name), black text,
    // enabled, with focus frame; hooked and drawn like a loaded one.
    void InitProperties();

    // The container's "DisplayAsDefault" changed or another of its ambient
    // properties did (`propertyName`).
    void AmbientChanged(const QString& propertyName, bool displayAsDefault);

    ButtonState VisualState() const { return m_VisualState; }
    bool PaintLocked() const { return m_PaintLocked; }
    short LastButton() const { return m_Inputs.LastButton; }
    // The persistent image; what the window shows.
    const RasterSurface& Surface() const { return m_Surface; }
    // Number of completed draws, for checking that a change drew once.
    int DrawCount() const { return m_DrawCount; }

signals:
    void Click();
    void DblClick();
    void MouseMove(short& Button, short& Shift, float& X, float& Y);
    void FormActivate(int& State);
    void PropertyChanged(const QString& name);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    // The saved settings: key, defaults, and how each is loaded and saved.
    struct Property;
    static std::span<const Property> Properties();
    void LoadFont(const QVariant& stored);

    // The draw request: refused whole while locked.
    void Draw(ButtonState k);
    void Redraw() { Draw(m_VisualState); }
    // One event through the state choices: the step applied, drawn and
    // raised, and finished unless the raised handler destroyed the button.
    void Step(const ButtonEvent& event, const std::function<void()>& raiseMouseMove = {});
    // The mouse-inside test, both edges included.
    bool Inside(QPointF position) const;
    void PointerMoved(QPointF position, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    void RaiseMouseMove(QPointF position, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    void Notify(const QString& name) { emit PropertyChanged(name); }
    void FontChanged();
    void HookWindows();
    void UnhookWindows();
    void SetAccessKey(const QString& key);
    void ApplyFont();

    QString m_InstanceName;
    RasterSurface m_Surface;
    ButtonState m_VisualState = ButtonState::Disabled; // the state last drawn
    bool m_PaintLocked = false; // while set, a draw request is refused whole
    StateColours m_Colours;
    ButtonInputs m_Inputs;
    ButtonHooks m_Hooks;
    std::shared_ptr<FontObject> m_Font;
    QMetaObject::Connection m_FontConnection;
    win::HWND m_hWnd = 0;
    win::HWND m_ParentHwnd = 0;
    QString m_Caption;
    Colour m_ForeColor = 0;
    bool m_FocusRect = false;
    bool m_Hooked = false;
    int m_ShortcutId = 0;
    int m_DrawCount = 0;
    QSize m_CheckedSize;
};

// The access key of a caption: the lower-case character after the first
// single "&", or empty ("&OK" gives "o", "A&&B&c" gives "c", "&&X" and
// "OK&" give nothing).
QString AccessKeyOf(const QString& caption);

} // namespace mozarina
