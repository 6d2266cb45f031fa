// The button's state machine driven by the events Qt delivers, and its
// properties, persistence and keyboard routes.

#include "controls/xp_button/xp_button.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <sstream>
#include <utility>

namespace mozarina {

// Checks the button's behaviour from several sides. One table of event words is run twice, by
// ButtonDriver through a real widget and Qt events, and by ChoiceDriver through the bare state
// functions, and both must give the same states and click counts. The remaining tests cover
// loading and storing properties, captions of new buttons, access keys and, on a shown window,
// focus, size and shape. A widget has to be given its properties before it draws anything, so the
// tests call ReadProperties or InitProperties first. PrintTo stands in the namespace of
// ButtonState because googletest finds it there by argument lookup.
void PrintTo(ButtonState k, std::ostream* os)
{
    static const char* names[] = { "Disabled", "Normal", "Focused", "Hot", "Pressed" };
    *os << names[static_cast<int>(k)];
}

namespace {

// The position in the string is the numeric value of the state, so the letters must follow the
// order of the enumeration.
char Letter(ButtonState k) { return "DNFHP"[static_cast<int>(k)]; }

// Builds the stored settings a button is loaded from. Keys go through Latin-1 and so must be plain
// ASCII or Latin-1 text; values may be any QVariant.
PropertyStore Stored(std::initializer_list<std::pair<const char*, QVariant>> entries)
{
    PropertyStore store;
    for (const auto& [key, value] : entries)
        store.Set(QString::fromLatin1(key), value);
    return store;
}

// Runs the words and gives the state after each as a letter.
template <typename Driver> std::string RunWords(Driver& driver, const std::string& words)
{
    // Works with any driver that has Step and State. Words are split at white space, and exactly
    // one letter is added for each, so "act in" gives "N H" and a step that changes nothing
    // repeats the letter before it.
    std::istringstream in(words);
    std::string word, states;
    while (in >> word) {
        driver.Step(word);
        if (!states.empty())
            states += ' ';
        states += Letter(driver.State());
    }
    return states;
}

// A hidden form with one loaded button, and the events of the state
// table as words.
class ButtonDriver {
public:
    // The form is never shown, so the events come from Step and not from the window system. Form
    // owns the button as its Qt child, which is why Button is a plain pointer.
    ButtonDriver()
        : Form(std::make_unique<QWidget>())
    {
        Form->resize(200, 100);
        Button = new ccXPButton(Form.get(), QStringLiteral("cmdTest"));
        Button->setGeometry(20, 20, 77, 25);
        // Until its settings are read the button refuses to draw, and its state would stay
        // Disabled.
        Button->ReadProperties(Stored({ { "Caption", QStringLiteral("&Test") } }));
        QObject::connect(Button, &ccXPButton::Click, [this] { ++Clicks; });
        QObject::connect(Button, &ccXPButton::DblClick, [this] { ++DblClicks; });
        // Puts the pointer outside before the first word, so that a sequence starting with "act"
        // does not find the button under it.
        Place(false);
    }

    // Sends the event for one word and returns once it has been handled, so State can be read
    // straight away. After sending, nothing touches Button again: a click handler may have deleted
    // it.
    void Step(const std::string& word)
    {
        // Activation is sent to the form and not to the button, which has to learn of it from its
        // window.
        if (word == "act" || word == "deact") {
            QEvent e(word == "act" ? QEvent::WindowActivate : QEvent::WindowDeactivate);
            QCoreApplication::sendEvent(Form.get(), &e);
        } else if (word == "in" || word == "out") {
            // The cursor is moved before the event goes out, so the position in the event and the
            // one QCursor reports agree.
            Place(word == "in");
            Mouse(QEvent::MouseMove, Qt::NoButton);
        } else if (word == "rest" || word == "away") {
            // The pointer gets there while another window has it: no event.
            Place(word == "rest");
        } else if (word == "enter") {
            // Uses the position the pointer already has; "rest enter" therefore arrives inside the
            // button without any mouse move.
            QEnterEvent e(m_Pos, Button->mapToGlobal(m_Pos), Button->mapToGlobal(m_Pos));
            QCoreApplication::sendEvent(Button, &e);
        } else if (word == "enable" || word == "disable") {
            Button->SetEnabled(word == "enable");
        } else if (word == "down" || word == "rdown") {
            const Qt::MouseButton b = word == "down" ? Qt::LeftButton : Qt::RightButton;
            // The held buttons change before the event is built, as in Qt, where a press already
            // lists its button among those down and a release no longer does.
            m_Held |= b;
            Mouse(QEvent::MouseButtonPress, b);
        } else if (word == "up" || word == "rup") {
            const Qt::MouseButton b = word == "up" ? Qt::LeftButton : Qt::RightButton;
            m_Held &= ~Qt::MouseButtons(b);
            Mouse(QEvent::MouseButtonRelease, b);
        } else if (word == "dbl" || word == "rdbl") {
            const Qt::MouseButton b = word == "dbl" ? Qt::LeftButton : Qt::RightButton;
            m_Held |= b;
            Mouse(QEvent::MouseButtonDblClick, b);
        } else if (word == "focus" || word == "blur") {
            // A hand-made focus event tells the button about focus but does not move Qt's own
            // focus to it; the tests that need real focus use ShownForm.
            QFocusEvent e(word == "focus" ? QEvent::FocusIn : QEvent::FocusOut, Qt::TabFocusReason);
            QCoreApplication::sendEvent(Button, &e);
        } else if (word == "leave") {
            // Sent whether or not the button asked to hear of it, so the case "leave without a
            // request" needs the button itself to stay unchanged.
            QEvent e(QEvent::Leave);
            QCoreApplication::sendEvent(Button, &e);
        } else if (word == "sp" || word == "sprep") {
            Key(QEvent::KeyPress, Qt::Key_Space, word == "sprep");
        } else if (word == "spup") {
            Key(QEvent::KeyRelease, Qt::Key_Space, false);
        } else if (word == "ret" || word == "retrep") {
            Key(QEvent::KeyPress, Qt::Key_Return, word == "retrep");
        } else if (word == "def" || word == "nodef") {
            Button->AmbientChanged(QStringLiteral("DisplayAsDefault"), word == "def");
        } else {
            // A misspelt word must fail; ignored, it would look like an event without effect.
            ADD_FAILURE() << "unknown step " << word;
        }
    }

    std::string Run(const std::string& words) { return RunWords(*this, words); }
    ButtonState State() const { return Button->VisualState(); }

    std::unique_ptr<QWidget> Form;
    ccXPButton* Button = nullptr;
    int Clicks = 0;
    int DblClicks = 0;

private:
    // Keeps two records of the pointer in step: m_Pos for the events and the real cursor for code
    // that asks QCursor. (10, 10) lies inside the 77 x 25 button, (-5, 30) to the left of it and
    // below.
    void Place(bool inside)
    {
        m_Pos = inside ? QPointF(10, 10) : QPointF(-5, 30);
        QCursor::setPos(Button->mapToGlobal(m_Pos).toPoint());
    }
    void Mouse(QEvent::Type type, Qt::MouseButton which)
    {
        // The same m_Pos is sent in button and in global coordinates. A move names no button of
        // its own but still carries those held, which is how a drag outside the button is told
        // from a plain move.
        QMouseEvent e(type, m_Pos, Button->mapToGlobal(m_Pos), which, m_Held, Qt::NoModifier);
        QCoreApplication::sendEvent(Button, &e);
    }
    void Key(QEvent::Type type, int key, bool repeat)
    {
        QKeyEvent e(
            type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r"), repeat);
        QCoreApplication::sendEvent(Button, &e);
    }
    QPointF m_Pos { -5, 30 };
    // Outlives a single step, so a move between "down" and "up" reports the left button as held.
    Qt::MouseButtons m_Held;
};

// States after each step: D Disabled, N Normal, F Focused, H Hot,
// P Pressed.
struct EventCase {
    const char* Name;
    // Words for Step, separated by spaces. Both drivers must know each of them.
    const char* Steps;
    // One letter for each word. In "act in down out in up" the pointer leaves with the left button
    // held, which shows F, comes back to P, and the release inside gives H and the single click.
    const char* States;
    // The total over the whole sequence, not for each step. In "act focus ret retrep retrep" each
    // of the three key presses clicks, giving 3.
    int Clicks;
    // In "act in down up down dbl up" the total is one Click and one DblClick: the release that
    // ends the double click adds no further Click.
    int DblClicks = 0;
} const kEventCases[] = {
    { "press, out, in, release", "act in down out in up", "N H P F P H", 1 },
    { "release outside", "act in down out up", "N H P F F", 0 },
    { "back in after a release outside", "act in down out up in", "N H P F F H", 0 },
    { "space with the mouse elsewhere", "act focus sp spup", "N F P F", 1 },
    { "space held repeats nothing", "act focus sp sprep sprep spup", "N F P P P F", 1 },
    { "space while the left button is held", "act in down sp spup up", "N H P P P H", 1 },
    { "Enter clicks on every repeat", "act focus ret retrep retrep", "N F F F F", 3 },
    { "deactivation cancels a press", "act in down deact act up", "N H P N H H", 0 },
    { "right button changes nothing", "act in rdown rup rdbl rup", "N H H H H H", 0, 0 },
    { "inactive form: press draws, release does nothing", "in down up", "N P P", 0 },
    { "double click", "act in down up down dbl up", "N H P H P P H", 1, 1 },
    { "mouse leaves", "act in leave", "N H N", 0 },
    { "leave without a request", "act leave", "N N", 0 },
    { "focused button left by the mouse", "act focus in leave", "N F H F", 0 },
    { "pressed button left by the mouse", "act in down leave", "N H P F", 0 },
    { "moves ignored while space is held", "act focus sp in out", "N F P P P", 0 },
    { "leave while space is held", "act focus in sp leave spup", "N F H P P F", 1 },
    { "focus lost with the mouse inside", "act focus in blur", "N F H H", 0 },
    { "focus lost elsewhere", "act focus blur", "N F N", 0 },
    { "deactivation hides the focus, activation shows it", "act focus deact act", "N F N F", 0 },
    { "default button", "act def in leave nodef", "N F H F N", 0 },
    { "focus while pressed by space stays pressed", "act sp focus", "N P P", 0 },
    // A window above the resting pointer closes (a dialog opened by the
    // click): the pointer is back without a move.
    { "window above closes: Enter, then activation", "act in down up deact leave enter act down up",
        "N H P H N N N H P H", 2 },
    { "window above closes: activation, then Enter", "act in down up deact leave act enter down up",
        "N H P H N N H H P H", 2 },
    { "window above closes: activation alone", "act in down up deact leave act down up", "N H P H N N H P H", 2 },
    { "a press is where the pointer is", "act rest down up", "N N P H", 1 },
    { "Enter asks to hear of the leave", "act rest enter leave", "N N H N", 0 },
    { "activation asks to hear of the leave", "rest act leave", "N H N", 0 },
    { "the pointer went away while inactive", "act focus in deact away act", "N F H N N F", 0 },
    { "disabled under the arriving pointer", "act disable rest enter enable", "N D D D H", 0 },
};

// The same events straight through the state choices, no widget: the
// pointer's place, the leave asked for and what is raised kept by hand.
class ChoiceDriver {
public:
    void Step(const std::string& word)
    {
        // Translates the words of ButtonDriver into ButtonEvent values. Only some events carry
        // Inside; a release or a double click does not, so the choices have to go by what earlier
        // events left in the state and the inputs. The short conversions are needed because braces
        // refuse to narrow a computed int.
        if (word == "act")
            Apply({ .Kind = ButtonEventKind::FormActivated, .Inside = m_PointerInside });
        else if (word == "deact")
            Apply({ .Kind = ButtonEventKind::FormDeactivated });
        else if (word == "in" || word == "out") {
            // Remembered beyond this event: a later "act", "enter" or "down" reports the pointer
            // where it was last put. "rest" and "away" change the same flag but apply no event, so
            // the state letter repeats.
            m_PointerInside = word == "in";
            Apply({ .Kind = ButtonEventKind::MouseMove, .Inside = m_PointerInside });
        } else if (word == "rest" || word == "away")
            m_PointerInside = word == "rest";
        else if (word == "enter")
            Apply({ .Kind = ButtonEventKind::PointerArrived, .Inside = m_PointerInside });
        else if (word == "enable" || word == "disable")
            Apply({ .Kind = ButtonEventKind::EnabledWritten, .On = word == "enable" });
        else if (word == "down" || word == "rdown")
            Apply({ .Kind = ButtonEventKind::MouseDown,
                .Button = short(word == "down" ? 1 : 2),
                .Inside = m_PointerInside });
        else if (word == "up" || word == "rup")
            Apply({ .Kind = ButtonEventKind::MouseUp, .Button = short(word == "up" ? 1 : 2) });
        else if (word == "dbl" || word == "rdbl")
            Apply({ .Kind = ButtonEventKind::DoubleClick, .Button = short(word == "dbl" ? 1 : 2) });
        else if (word == "focus")
            Apply({ .Kind = ButtonEventKind::GotFocus });
        else if (word == "blur")
            Apply({ .Kind = ButtonEventKind::LostFocus });
        else if (word == "leave") {
            // The leave comes only when a step asked for it, and once.
            if (std::exchange(m_LeaveAsked, false))
                Apply({ .Kind = ButtonEventKind::MouseLeft });
        } else if (word == "sp" || word == "sprep")
            Apply({ .Kind = ButtonEventKind::SpaceDown });
        else if (word == "spup")
            Apply({ .Kind = ButtonEventKind::SpaceUp });
        else if (word == "ret" || word == "retrep")
            Apply({ .Kind = ButtonEventKind::EnterKey });
        else if (word == "def" || word == "nodef")
            Apply({ .Kind = ButtonEventKind::DisplayAsDefaultChanged, .On = word == "def" });
        else
            ADD_FAILURE() << "unknown step " << word;
    }

    ButtonState State() const { return m_State; }
    int Clicks = 0;
    int DblClicks = 0;

private:
    // Plays the part of the widget for one event. The new inputs are stored first, then the state
    // and the counters follow, and FinishButtonStep comes last because it works on the inputs of
    // this step and on what the step says is to be done after raising.
    void Apply(const ButtonEvent& event)
    {
        const ButtonStep step = NextButtonState(m_State, m_Inputs, event);
        m_Inputs = step.Inputs;
        // A request stays open through later steps that do not repeat it, until "leave" uses it
        // up.
        m_LeaveAsked = m_LeaveAsked || step.TrackLeave;
        // The state is taken over only when the step repaints, so State gives what was last drawn,
        // as VisualState does for the widget.
        if (step.Repaint)
            m_State = step.State;
        // There is no event queue here, so a click put off until pending events are done counts at
        // once, like a direct one.
        if (step.Raise == ButtonRaise::Click || step.Raise == ButtonRaise::ClickAfterPendingEvents)
            ++Clicks;
        if (step.Raise == ButtonRaise::DblClick)
            ++DblClicks;
        m_Inputs = FinishButtonStep(m_Inputs, step.Then);
    }

    // As a button loaded enabled: drawn Normal, its form not yet active.
    ButtonState m_State = ButtonState::Normal;
    // The other inputs keep their defaults. Enabled has to be set to match m_State, which already
    // starts at Normal.
    ButtonInputs m_Inputs { .Enabled = true };
    bool m_PointerInside = false;
    bool m_LeaveAsked = false;
};

TEST(ButtonStateMachine, EventSequences)
{
    // Each case gets a new driver, since held buttons, focus and activation would otherwise carry
    // over. Run returns a std::string, so the comparison with the table's text is by content and
    // not by pointer.
    for (const EventCase& c : kEventCases) {
        ButtonDriver d;
        EXPECT_EQ(d.Run(c.Steps), c.States) << c.Name << ": " << c.Steps;
        EXPECT_EQ(d.Clicks, c.Clicks) << c.Name;
        EXPECT_EQ(d.DblClicks, c.DblClicks) << c.Name;
    }
}

TEST(ButtonStateChoices, EventSequencesWithoutAWidget)
{
    // Reads the same table as the widget test. A case that fails only there points to the handling
    // of Qt events, one that fails in both to the state choices.
    for (const EventCase& c : kEventCases) {
        ChoiceDriver d;
        EXPECT_EQ(RunWords(d, c.Steps), c.States) << c.Name << ": " << c.Steps;
        EXPECT_EQ(d.Clicks, c.Clicks) << c.Name;
        EXPECT_EQ(d.DblClicks, c.DblClicks) << c.Name;
    }
}

TEST(ButtonStateMachine, ClickHandlerMayDestroyTheButton)
{
    // One sequence for each way to click: mouse, space and Enter. The click comes in the last
    // word.
    for (const char* steps : { "act in down up", "act focus sp spup", "act focus ret" }) {
        ButtonDriver d;
        // The button is deleted while it is still handling the event that raised the click, so its
        // code must not touch members after the signal returns. Deleting it also takes it off the
        // form's list of children, so the form does not delete it a second time.
        QObject::connect(d.Button, &ccXPButton::Click, [&d] { delete d.Button; });
        std::istringstream in(steps);
        std::string word;
        // Becomes null when the button goes, which stops the loop before a further step could use
        // the dangling d.Button.
        QPointer<ccXPButton> watch(d.Button);
        while (in >> word && watch)
            d.Step(word);
        EXPECT_TRUE(watch.isNull()) << steps;
    }
}

TEST(ButtonStateMachine, RightPressSetsOnlyLastButton)
{
    ButtonDriver d;
    d.Run("act in");
    // Taken after the pointer is inside, so the count holds the Hot drawing and the right press
    // has to leave it as it is.
    const int draws = d.Button->DrawCount();
    d.Run("rdown");
    EXPECT_EQ(d.Button->LastButton(), 2);
    EXPECT_EQ(d.Button->DrawCount(), draws);
    d.Run("rup down");
    EXPECT_EQ(d.Button->LastButton(), 1);
}

TEST(ButtonStateMachine, MouseMoveRaisedOnlyWhileActiveAndSpaceUp)
{
    ButtonDriver d;
    std::vector<std::tuple<short, short, float, float>> moves;
    // The signal passes references, so the handler copies the values into the list.
    QObject::connect(d.Button, &ccXPButton::MouseMove,
        [&](short& b, short& s, float& x, float& y) { moves.emplace_back(b, s, x, y); });
    d.Run("in");
    EXPECT_TRUE(moves.empty()) << "form not active";
    // "act" and "down" are not moves, so just two entries are expected: "in" with no button and
    // "out" with button 1, at the coordinates Place uses.
    d.Run("act in down out");
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0], std::make_tuple(short(0), short(0), 10.0f, 10.0f));
    EXPECT_EQ(moves[1], std::make_tuple(short(1), short(0), -5.0f, 30.0f)) << "captured moves outside count";
    d.Run("up focus sp in");
    EXPECT_EQ(moves.size(), 2u) << "space held";
}

TEST(ButtonStateMachine, EnabledWrites)
{
    ButtonDriver d;
    d.Run("act in");
    // Disabling wins over the pointer, yet the pointer's place is kept: enabling again goes
    // straight to Hot without a new move.
    d.Button->SetEnabled(false);
    EXPECT_EQ(d.Button->VisualState(), ButtonState::Disabled) << "mouse over the button";
    EXPECT_FALSE(d.Button->isEnabled());
    const int draws = d.Button->DrawCount();
    d.Button->SetEnabled(false);
    EXPECT_EQ(d.Button->DrawCount(), draws) << "already disabled";
    d.Button->SetEnabled(true);
    EXPECT_EQ(d.Button->VisualState(), ButtonState::Hot) << "the mouse is still over it";
    d.Run("leave");
    d.Button->SetEnabled(false);
    // Sent while disabled, the change must not show, but it must be remembered, since enabling
    // afterwards gives Focused and not Normal.
    d.Button->AmbientChanged(QStringLiteral("DisplayAsDefault"), true);
    EXPECT_EQ(d.Button->VisualState(), ButtonState::Disabled) << "a disabled button ignores the ambient change";
    d.Button->SetEnabled(true);
    EXPECT_EQ(d.Button->VisualState(), ButtonState::Focused) << "shown as the default button";
}

TEST(ButtonLoading, StoredDisabledIsDrawnOnceAsDisabled)
{
    QWidget form;
    ccXPButton b(&form, QStringLiteral("cmdSave"));
    b.setGeometry(0, 0, 57, 25);
    QStringList notices;
    // Connected before loading, because the list also has to catch the notices that loading
    // raises.
    QObject::connect(&b, &ccXPButton::PropertyChanged, [&](const QString& n) { notices << n; });
    EXPECT_EQ(b.DrawCount(), 0);
    b.ReadProperties(Stored({ { "caption", QStringLiteral("保存(&S)") }, { "ENABLED", false } }));
    EXPECT_EQ(b.VisualState(), ButtonState::Disabled);
    EXPECT_EQ(b.DrawCount(), 1);
    EXPECT_EQ(b.Caption(), QStringLiteral("保存(&S)")) << "keys without regard to case";
    // A notice comes for each of the five properties, stored or not; here only Caption and Enabled
    // were in the store. The order is part of the check.
    EXPECT_EQ(notices, (QStringList { "Caption", "ForeColor", "Font", "FocusRect", "Enabled" }));
    // Column 3 of the top row is the first outline pixel past the corner, which takes columns 0 to
    // 2.
    EXPECT_EQ(b.Surface().GetPixel(3, 0), 0x00BAC7C9u) << "disabled outline";
    EXPECT_EQ(b.Surface().Width(), 57);
    EXPECT_FALSE(b.PaintLocked());

    ccXPButton enabled(&form, QStringLiteral("cmdOpen"));
    enabled.setGeometry(0, 30, 57, 25);
    // An empty store gives every property its default, and the lines below list them.
    enabled.ReadProperties(PropertyStore {});
    EXPECT_EQ(enabled.VisualState(), ButtonState::Normal);
    EXPECT_EQ(enabled.Caption(), QStringLiteral("&OK"));
    EXPECT_TRUE(enabled.FocusRect());
    EXPECT_EQ(enabled.ForeColor(), 0u);
    EXPECT_EQ(enabled.Font()->Name(), QStringLiteral("Verdana"));
}

TEST(ButtonLoading, DrawRequestsBeforeTheSettingsAreInAreDropped)
{
    QWidget form;
    ccXPButton b(&form, QStringLiteral("cmdEarly"));
    b.setGeometry(0, 0, 57, 25);
    ASSERT_TRUE(b.PaintLocked()) << "nothing is drawn until the settings are in";
    // Each of these calls would ask for a drawing on a loaded button. Here they must leave the
    // count, the state, the surface and the window mask alone.
    b.SetCaption(QStringLiteral("&Go"));
    b.SetForeColor(0x0000FF);
    b.SetFocusRect(true);
    b.AmbientChanged(QStringLiteral("DisplayAsDefault"), false);
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&b, &focus);
    EXPECT_EQ(b.DrawCount(), 0);
    EXPECT_EQ(b.VisualState(), ButtonState::Disabled);
    EXPECT_EQ(b.Surface().Width(), 0) << "the surface is untouched";
    EXPECT_TRUE(b.mask().isEmpty()) << "and the window not shaped";

    b.ReadProperties(PropertyStore {});
    // The button starts out as Disabled, so becoming enabled is a change that is drawn in addition
    // to the load's own draw. The button stored as disabled in the test above gets by with one.
    EXPECT_EQ(b.DrawCount(), 2) << "Enabled, then the load's own draw";
    EXPECT_EQ(b.VisualState(), ButtonState::Normal) << "the refused Focused is not remembered";
}

TEST(ButtonLoading, WritesOnlyWhatDiffersFromItsDefault)
{
    QWidget form;
    ccXPButton a(&form, QStringLiteral("cmdA"));
    a.ReadProperties(PropertyStore {});
    PropertyStore defaults;
    a.WriteProperties(defaults);
    // A button loaded from an empty store has only default values, and all but the font are left
    // out when it is written.
    ASSERT_EQ(defaults.Entries().size(), 1u);
    EXPECT_EQ(defaults.Entries()[0].first, QStringLiteral("Font")) << "a font object is never the text \"Verdana\"";

    // Every property is moved off its default, so that all five keys have to appear, in the order
    // checked below.
    a.SetCaption(QStringLiteral("終了(&X)"));
    a.SetEnabled(false);
    a.SetForeColor(0x0000FF);
    a.SetFocusRect(false);
    auto font = std::make_shared<FontObject>(QStringLiteral("ＭＳ Ｐゴシック"), 9.75);
    font->SetCharset(128);
    a.SetFont(font);
    PropertyStore store;
    a.WriteProperties(store);
    QStringList keys;
    for (const auto& [key, value] : store.Entries())
        keys << key;
    EXPECT_EQ(keys, (QStringList { "Caption", "Enabled", "ForeColor", "Font", "FocusRect" }));

    ccXPButton b(&form, QStringLiteral("cmdB"));
    b.ReadProperties(store);
    EXPECT_EQ(b.Caption(), a.Caption());
    EXPECT_FALSE(b.Enabled());
    EXPECT_EQ(b.ForeColor(), 0x0000FFu);
    EXPECT_FALSE(b.FocusRect());
    EXPECT_EQ(b.Font()->Name(), QStringLiteral("ＭＳ Ｐゴシック"));
    // An exact comparison is fine, since 9.75 has an exact binary form.
    EXPECT_EQ(b.Font()->Size(), 9.75);
    EXPECT_EQ(b.Font()->Charset(), 128);
    // Compares the pointers: equal settings must not mean a shared object, or changing one
    // button's font would change the other.
    EXPECT_NE(b.Font(), a.Font()) << "each loaded button holds its own font";
}

TEST(ButtonLoading, FontObjectChangesReachTheButton)
{
    QWidget form;
    ccXPButton b(&form, QStringLiteral("cmdA"));
    b.setGeometry(0, 0, 77, 25);
    b.ReadProperties(PropertyStore {});
    QStringList notices;
    QObject::connect(&b, &ccXPButton::PropertyChanged, [&](const QString& n) { notices << n; });
    const int draws = b.DrawCount();
    // The shared pointer keeps this object alive after the button is given another font, so the
    // later SetSize reaches a living object and shows whether the button still listens to it.
    std::shared_ptr<FontObject> held = b.Font();
    // The change is made on the font object and not through the button, and still leads to one
    // notice and one drawing with the new size.
    held->SetSize(12);
    EXPECT_EQ(notices, QStringList { "Font" });
    EXPECT_EQ(b.DrawCount(), draws + 1);
    EXPECT_EQ(b.Surface().FontSize(), 12.0f);

    b.SetFont(std::make_shared<FontObject>(QStringLiteral("ＭＳ Ｐゴシック"), 9.75));
    // Drops whatever SetFont itself raised, so that only an answer to the old object could fill
    // the list.
    notices.clear();
    held->SetSize(20);
    EXPECT_TRUE(notices.isEmpty()) << "the old object is no longer heard";
    // A null font must not leave the button without one.
    b.SetFont(nullptr);
    EXPECT_NE(b.Font(), nullptr);
}

TEST(ButtonNewInstance, CaptionIsTheFirstFreeOfOkCancelApply)
{
    // Want is the first of "&OK", "&Cancel" and "&Apply" not found in the captions already there,
    // or the button's own name when all are taken. Case matters: "&ok" does not block "&OK". A
    // single caption "&OK|&Cancel" blocks two of them.
    struct Case {
        QStringList Existing;
        QString Want;
    } const cases[] = {
        { {}, "&OK" }, { { "&OK" }, "&Cancel" }, { { "&OK", "&Cancel" }, "&Apply" },
        { { "&Cancel", "&OK", "&Apply" }, "cmdNew" }, { { "&ok" }, "&OK" }, { { "&OK", "&Apply" }, "&Cancel" },
        { { "&OK|&Cancel" }, "&Apply" }, // the search is over the joined text
    };
    for (const Case& c : cases) {
        QWidget form;
        // Declared after the form, as is the button below, so the children are destroyed first and
        // leave their parent; in the other order the form would delete objects that live on the
        // stack.
        QWidget frame(&form); // buttons inside a container count too
        for (const QString& caption : c.Existing) {
            auto* other = new ccXPButton(&frame, QStringLiteral("cmdOther"));
            other->ReadProperties(Stored({ { "Caption", caption } }));
        }
        ccXPButton b(&form, QStringLiteral("cmdNew"));
        QStringList notices;
        QObject::connect(&b, &ccXPButton::PropertyChanged, [&](const QString& n) { notices << n; });
        // Takes the place of ReadProperties for a newly placed button. No Font notice is raised
        // here, unlike on loading.
        b.InitProperties();
        EXPECT_EQ(b.Caption(), c.Want) << c.Existing.join(u',').toStdString();
        EXPECT_EQ(notices, (QStringList { "Caption", "ForeColor", "Enabled", "FocusRect" }));
        EXPECT_EQ(b.VisualState(), ButtonState::Normal);
        EXPECT_TRUE(b.Enabled());
    }
}

TEST(AccessKeyOf, FirstSingleAmpersandMarksTheKey)
{
    // A doubled ampersand stands for the character itself and is passed over as a pair. In "A&&&B"
    // the first two form such a pair and the third marks B. An ampersand at the end marks nothing,
    // and the key comes back in lower case.
    const std::pair<const char*, const char*> cases[] = {
        { "&OK", "o" },
        { "A&&B&c", "c" },
        { "&&X", "" },
        { "OK&", "" },
        { "&A", "a" },
        { "A&&&B", "b" },
        { "&&", "" },
        { "", "" },
        { "No key", "" },
        { "変換(&C)", "c" },
        { "&&&&", "" },
    };
    for (const auto& [caption, key] : cases)
        EXPECT_EQ(AccessKeyOf(QString::fromUtf8(caption)), QString::fromUtf8(key)) << caption;
}

// Shown on the offscreen screen, so that focus, shortcuts and sizes behave
// as in a real window.
class ShownForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Form.resize(300, 120);
        for (int i = 0; i < 3; ++i) {
            // The form owns the buttons, and the vector only points at them. They start at x = 10,
            // 100 and 190 with captions "&a go", "&b go" and "&c go", so their access keys are a,
            // b and c.
            auto* b = new ccXPButton(&m_Form, QStringLiteral("cmd%1").arg(i));
            b->setGeometry(10 + 90 * i, 10, 77, 25);
            b->ReadProperties(Stored({ { "Caption", QStringLiteral("&%1 go").arg(char('a' + i)) } }));
            m_Buttons.push_back(b);
        }
        // The pointer rests off the form, as the cases expect.
        QCursor::setPos(-100, -100);
        m_Form.show();
        m_Form.activateWindow();
        // Focus and shortcuts need an active window. A fatal failure in SetUp makes googletest
        // skip the test body, so no test goes on without one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_Form));
    }
    QWidget m_Form;
    std::vector<ccXPButton*> m_Buttons;
};

TEST_F(ShownForm, AltAndTheAccessKeyClicks)
{
    QSignalSpy first(m_Buttons[0], &ccXPButton::Click);
    QSignalSpy second(m_Buttons[1], &ccXPButton::Click);
    // The key goes to the form and not to a button, so the caption has to be what leads it to the
    // second one.
    QTest::keyClick(&m_Form, Qt::Key_B, Qt::AltModifier);
    EXPECT_EQ(first.count(), 0);
    EXPECT_EQ(second.count(), 1);
    m_Buttons[1]->SetEnabled(false);
    QTest::keyClick(&m_Form, Qt::Key_B, Qt::AltModifier);
    EXPECT_EQ(second.count(), 1) << "disabled";
    QTest::keyClick(&m_Form, Qt::Key_B);
    EXPECT_EQ(second.count(), 1) << "the key alone is not the access key";
}

TEST_F(ShownForm, AccessKeyWhileSpaceIsHeldCancelsThePress)
{
    QSignalSpy clicks(m_Buttons[0], &ccXPButton::Click);
    m_Buttons[0]->setFocus();
    QTest::keyPress(m_Buttons[0], Qt::Key_Space);
    EXPECT_EQ(m_Buttons[0]->VisualState(), ButtonState::Pressed);
    // The access key belongs to the very button that space holds down. It must end the press
    // without a click of its own, and the later release of space must find nothing to complete.
    QTest::keyClick(&m_Form, Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(m_Buttons[0]->VisualState(), ButtonState::Focused);
    QTest::keyRelease(m_Buttons[0], Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 0);
}

TEST_F(ShownForm, ArrowKeysMoveTheFocus)
{
    m_Buttons[1]->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_Buttons[1]->VisualState(), ButtonState::Focused);
    // Right and Down go to the next button, Up and Left to the one before. The walk is 1, 2, 1, 0,
    // 1, and the drawn state must follow the focus.
    QTest::keyClick(m_Buttons[1], Qt::Key_Right);
    EXPECT_TRUE(m_Buttons[2]->hasFocus());
    EXPECT_EQ(m_Buttons[1]->VisualState(), ButtonState::Normal);
    EXPECT_EQ(m_Buttons[2]->VisualState(), ButtonState::Focused);
    QTest::keyClick(m_Buttons[2], Qt::Key_Up);
    EXPECT_TRUE(m_Buttons[1]->hasFocus());
    QTest::keyClick(m_Buttons[1], Qt::Key_Left);
    EXPECT_TRUE(m_Buttons[0]->hasFocus());
    QTest::keyClick(m_Buttons[0], Qt::Key_Down);
    EXPECT_TRUE(m_Buttons[1]->hasFocus());
}

TEST_F(ShownForm, FirstButtonTakesTheFocusWithTheWindow)
{
    // No setFocus was called: activating the window is enough for the first button to receive it.
    EXPECT_TRUE(m_Buttons[0]->hasFocus());
    EXPECT_EQ(m_Buttons[0]->VisualState(), ButtonState::Focused);
    EXPECT_EQ(m_Buttons[1]->VisualState(), ButtonState::Normal);
}

TEST_F(ShownForm, TooSmallIsCorrectedAndDrawnOnce)
{
    ccXPButton* b = m_Buttons[1];
    // Taken before the resize, so that the wrong size and its correction together may add just one
    // drawing.
    const int draws = b->DrawCount();
    b->resize(3, 3); // 45 twips
    QCoreApplication::processEvents();
    // 100 / 15 is 6.67, which becomes 7 pixels.
    EXPECT_EQ(b->size(), QSize(7, 7)) << "100 twips at 15 twips a pixel";
    EXPECT_EQ(b->DrawCount(), draws + 1);
    EXPECT_EQ(b->Surface().Width(), 7);
    EXPECT_EQ(b->Surface().Height(), 7);
    b->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(b->VisualState(), ButtonState::Focused);
    EXPECT_EQ(b->DrawCount(), draws + 2);
    // Each dimension is corrected separately: 120 stays and 6, or 90 twips, becomes 7. The size is
    // read right after the call with no events processed, so the correction has to happen within
    // resize.
    b->resize(120, 6);
    EXPECT_EQ(b->size(), QSize(120, 7));
}

TEST_F(ShownForm, WindowShowsTheImageWithItsShape)
{
    ccXPButton* b = m_Buttons[2];
    EXPECT_FALSE(b->mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(b->mask().contains(QPoint(76, 24)));
    EXPECT_TRUE(b->mask().contains(QPoint(1, 0)));
    // Converted to a fixed format before pixels are read. QRgb keeps red and blue in the opposite
    // places from Colour, hence FromQRgb in the comparison.
    const QImage grabbed = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(grabbed.size(), QSize(77, 25));
    // Samples the top and left outline, a side band, the middle and the inner corner pixel at the
    // lower right, all within the shape.
    for (const QPoint p : { QPoint(5, 0), QPoint(0, 5), QPoint(1, 13), QPoint(38, 12), QPoint(75, 23) })
        EXPECT_EQ(FromQRgb(grabbed.pixel(p)), b->Surface().GetPixel(p.x(), p.y())) << p.x() << "," << p.y();
}

TEST_F(ShownForm, SnapMouseToTheCentreRoundingHalfToEven)
{
    // Rounding halves upwards would put the cursor at (39, 13), so this button size tells the two
    // rules apart on both axes.
    m_Buttons[0]->SnapMouseTo();
    // 77 / 2 = 38.5 and 25 / 2 = 12.5 both round to the even neighbour.
    EXPECT_EQ(QCursor::pos(), m_Buttons[0]->mapToGlobal(QPoint(38, 12)));
}

} // namespace
} // namespace mozarina
