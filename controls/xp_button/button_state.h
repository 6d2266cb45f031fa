#pragma once

// The button's state choices as one pure function: given the state last
// drawn, what the button knows (its inputs) and one event, which state
// to draw next, whether to draw it, and what to raise. The widget turns Qt's
// events into ButtonEvents, applies the step, draws and raises; nothing here
// knows a widget, so the choices are tested as tables of events.

namespace mozarina {

enum class ButtonState : int { Disabled = 0, Normal = 1, Focused = 2, Hot = 3, Pressed = 4 };
inline constexpr int kButtonStateCount = 5;

// What the state choices read and change; everything starts false.
struct ButtonInputs {
    bool Enabled = false; // the property: takes input, drawn Disabled otherwise
    bool HasFocus = false; // keeps the focus while its form is inactive
    bool MouseInside = false; // where the pointer was last seen
    bool FormActive = false; // the form holding the button is the active window
    bool SpaceDown = false; // space went down on the button and has not come up
    bool MouseHeld = false; // the left button went down on the button and has not come up
    bool PressPending = false; // a press under way that clicks when released over the button
    bool IsDefault = false; // shown as the form's default button
    short LastButton = 0; // the mouse button of the last press: left 1, right 2, middle 4
};

enum class ButtonEventKind {
    MouseDown, // `Button`, at a place `Inside` or not
    MouseMove, // to a place `Inside` or not
    PointerArrived, // the pointer is over the button without having moved there (`Inside`)
    MouseUp, // `Button`
    DoubleClick, // `Button`; comes in place of the second press
    EnterKey, // Enter pressed, or repeated
    SpaceDown, // space pressed, or repeated
    SpaceUp, // space released for real
    GotFocus,
    LostFocus,
    AccessKey,
    DisplayAsDefaultChanged, // the container's default-button flag is now `On`
    OtherAmbientChanged, // another ambient property changed; the flag reads `On`
    MouseLeft, // the leave asked for by an earlier step
    FormActivated, // the pointer is `Inside` or not
    FormDeactivated,
    EnabledWritten, // the property written with `On`
};

struct ButtonEvent {
    ButtonEventKind Kind;
    short Button = 0;
    bool Inside = false;
    bool On = false;
};

// What the widget raises once it has drawn.
enum class ButtonRaise { Nothing, Click, ClickAfterPendingEvents, DblClick, MouseMove, FormActivated, FormDeactivated };

// A press ends only after its Click has been raised, so that the Click's
// handler still sees it under way.
enum class AfterRaise { Nothing, EndMousePress, EndSpacePress };

struct ButtonStep {
    ButtonInputs Inputs; // to apply before drawing
    ButtonState State; // to draw when Repaint; otherwise the state as it was
    bool Repaint = false;
    // The pointer is over the button: ask to be told when it leaves.
    bool TrackLeave = false;
    ButtonRaise Raise = ButtonRaise::Nothing;
    AfterRaise Then = AfterRaise::Nothing;
};

ButtonStep NextButtonState(ButtonState current, const ButtonInputs& inputs, const ButtonEvent& event);

// The inputs once `then` is done; applied to the inputs as they are after
// the raise, which the raised handler may have changed.
ButtonInputs FinishButtonStep(ButtonInputs inputs, AfterRaise then);

} // namespace mozarina
