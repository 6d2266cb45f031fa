#include "button_state.h"

namespace mozarina {

namespace {

// The step under way, and the two ways a row asks for a state.
struct Chooser {
    ButtonState Current;
    ButtonStep Step;

    // Draws k even when it is the state already drawn.
    void Draw(ButtonState k)
    {
        Step.State = k;
        Step.Repaint = true;
    }
    void DrawIfNot(ButtonState k)
    {
        if (Current != k)
            Draw(k);
    }
    void PointerAt(bool inside)
    {
        Step.Inputs.MouseInside = inside;
        Step.TrackLeave = inside;
    }
};

void MouseMoved(Chooser& c, bool inside)
{
    ButtonInputs& in = c.Step.Inputs;
    c.PointerAt(inside);
    // While the form is inactive or space is held, only the place is noted.
    if (!in.FormActive || in.SpaceDown)
        return;
    if (in.MouseInside)
        c.DrawIfNot(in.PressPending ? ButtonState::Pressed : ButtonState::Hot);
    else
        c.DrawIfNot(in.HasFocus ? ButtonState::Focused : ButtonState::Normal);
    c.Step.Raise = ButtonRaise::MouseMove;
}

} // namespace

ButtonStep NextButtonState(ButtonState current, const ButtonInputs& inputs, const ButtonEvent& event)
{
    Chooser c { current, { inputs, current } };
    ButtonInputs& in = c.Step.Inputs;
    switch (event.Kind) {
    case ButtonEventKind::MouseDown:
        // Wherever the pointer was thought to be, a press is where it is.
        c.PointerAt(event.Inside);
        in.LastButton = event.Button;
        if (event.Button != 1)
            break;
        in.HasFocus = true;
        in.PressPending = true;
        in.MouseHeld = true;
        c.DrawIfNot(ButtonState::Pressed);
        break;
    case ButtonEventKind::MouseMove:
        MouseMoved(c, event.Inside);
        break;
    case ButtonEventKind::PointerArrived:
        // Counts as a move to where the pointer rests. A disabled button gets
        // no moves, but learns where the pointer is for when it is enabled.
        if (in.Enabled)
            MouseMoved(c, event.Inside);
        else
            c.PointerAt(event.Inside);
        break;
    case ButtonEventKind::MouseUp:
        if (event.Button != 1)
            break;
        if (in.FormActive) {
            if (in.MouseInside)
                c.DrawIfNot(ButtonState::Hot);
            else if (in.HasFocus)
                c.Draw(ButtonState::Focused);
            if (in.MouseInside && in.HasFocus && in.PressPending)
                c.Step.Raise = ButtonRaise::Click;
        }
        c.Step.Then = AfterRaise::EndMousePress;
        break;
    case ButtonEventKind::DoubleClick:
        // Qt reports the second press before the double click. A double
        // click is one Click and one DblClick, so the double click takes that
        // press's place: the press is undone and the release raises no Click.
        if (event.Button == 1) {
            in.PressPending = false;
            in.MouseHeld = false;
        }
        if (in.LastButton != 1)
            break;
        c.Draw(ButtonState::Pressed);
        c.Step.Raise = ButtonRaise::DblClick;
        break;
    case ButtonEventKind::EnterKey:
        c.Step.Raise = ButtonRaise::Click;
        break;
    case ButtonEventKind::SpaceDown:
        if (in.MouseHeld)
            break;
        in.SpaceDown = true;
        in.PressPending = true;
        c.DrawIfNot(ButtonState::Pressed);
        break;
    case ButtonEventKind::SpaceUp:
        if (in.MouseHeld)
            break;
        if (in.MouseInside)
            c.DrawIfNot(ButtonState::Hot);
        else
            c.Draw(ButtonState::Focused);
        if (in.PressPending)
            c.Step.Raise = ButtonRaise::Click;
        c.Step.Then = AfterRaise::EndSpacePress;
        break;
    case ButtonEventKind::GotFocus:
        in.HasFocus = true;
        if (in.MouseInside) {
            if (current != ButtonState::Hot && current != ButtonState::Pressed)
                c.Draw(ButtonState::Hot);
        } else if (!in.PressPending) {
            c.Draw(ButtonState::Focused);
        }
        break;
    case ButtonEventKind::LostFocus:
        in.HasFocus = false;
        in.PressPending = false;
        in.SpaceDown = false;
        if (!in.Enabled)
            break;
        if (in.FormActive && in.MouseInside)
            c.DrawIfNot(ButtonState::Hot);
        else if (in.FormActive && in.IsDefault)
            c.Draw(ButtonState::Focused);
        else
            c.DrawIfNot(ButtonState::Normal);
        break;
    case ButtonEventKind::AccessKey:
        if (!in.Enabled)
            break;
        if (in.SpaceDown) {
            // The key cancels the press that space began.
            in.SpaceDown = false;
            in.PressPending = false;
            if (in.MouseInside)
                c.DrawIfNot(ButtonState::Hot);
            else
                c.Draw(ButtonState::Focused);
            break;
        }
        c.Step.Raise = ButtonRaise::ClickAfterPendingEvents;
        break;
    case ButtonEventKind::DisplayAsDefaultChanged:
        in.IsDefault = event.On;
        if (!in.Enabled || in.MouseInside)
            break;
        if (in.IsDefault)
            c.Draw(ButtonState::Focused);
        else
            c.DrawIfNot(ButtonState::Normal);
        break;
    case ButtonEventKind::OtherAmbientChanged:
        in.IsDefault = event.On;
        break;
    case ButtonEventKind::MouseLeft:
        in.MouseInside = false;
        if (in.SpaceDown || current == ButtonState::Disabled)
            break;
        if (!in.HasFocus && !in.IsDefault)
            c.DrawIfNot(ButtonState::Normal);
        else if (current == ButtonState::Pressed)
            c.Draw(in.PressPending ? ButtonState::Focused : ButtonState::Normal);
        else if (current != ButtonState::Focused && in.FormActive)
            c.Draw(ButtonState::Focused);
        break;
    case ButtonEventKind::FormActivated:
        // The pointer may have come to rest here while another window had
        // it; what counts is where it is now.
        c.PointerAt(event.Inside);
        in.FormActive = true;
        if (in.Enabled) {
            if (in.MouseInside)
                c.DrawIfNot(ButtonState::Hot);
            else if (in.HasFocus || in.IsDefault)
                c.Draw(ButtonState::Focused);
        }
        c.Step.Raise = ButtonRaise::FormActivated;
        break;
    case ButtonEventKind::FormDeactivated:
        in.FormActive = false;
        in.PressPending = false;
        in.MouseHeld = false;
        in.SpaceDown = false;
        if (in.Enabled)
            c.DrawIfNot(ButtonState::Normal);
        c.Step.Raise = ButtonRaise::FormDeactivated;
        break;
    case ButtonEventKind::EnabledWritten:
        in.Enabled = event.On;
        if (in.MouseInside && event.On)
            c.Draw(ButtonState::Hot);
        else if (in.IsDefault && event.On)
            c.Draw(ButtonState::Focused);
        else
            c.DrawIfNot(event.On ? ButtonState::Normal : ButtonState::Disabled);
        break;
    }
    return c.Step;
}

ButtonInputs FinishButtonStep(ButtonInputs inputs, AfterRaise then)
{
    switch (then) {
    case AfterRaise::Nothing:
        break;
    case AfterRaise::EndMousePress:
        inputs.PressPending = false;
        inputs.MouseHeld = false;
        break;
    case AfterRaise::EndSpacePress:
        inputs.SpaceDown = false;
        inputs.PressPending = false;
        break;
    }
    return inputs;
}

} // namespace mozarina
