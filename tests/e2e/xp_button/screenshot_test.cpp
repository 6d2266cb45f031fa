// Three buttons in a real window on an X server: the pointer and keyboard
// are driven by xdotool, the screen is captured with ImageMagick, and what
// the screen shows of each button must be its own image, pixel for pixel,
// with the form showing through the four cut corners.

#include "controls/xp_button/xp_button.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace mozarina {
namespace {

// Where screenshots go: the folder run.sh names.
QString ShotDir() { return qEnvironmentVariable("MOZARINA_SHOT_DIR", QStringLiteral(".")); }

// Blocks until the tool has ended, and no Qt events are handled meanwhile; what the tool caused is
// seen only once WaitFor or Settle runs the event loop. A failed ASSERT_EQ leaves just this
// function: the test is marked failed, but the caller goes on.
void RunTool(const QString& program, const QStringList& args)
{
    ASSERT_EQ(QProcess::execute(program, args), 0) << program.toStdString() << " " << args.join(' ').toStdString();
}

// Runs the event loop until the condition holds, as the buttons change state only when the X
// events reach them. The condition is tested before the time, so one that already holds returns
// true at once; false means the time ran out.
bool WaitFor(const std::function<bool()>& done, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// Lets the last drawing reach the X server.
void Settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 150)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The buttons are children of m_Form, which deletes them; m_Buttons only points at them, in the
// order they were made.
class Screenshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Form.setWindowTitle(QStringLiteral("xp button screenshot"));
        // The form has to be white, because ExpectScreenMatches expects 0xFFFFFF in the cut
        // corners.
        m_Form.setPalette(QPalette(Qt::white));
        m_Form.setAutoFillBackground(true);
        m_Form.setGeometry(100, 100, 380, 120);
        const struct {
            const char* Caption;
            int Width;
        } specs[] = { { "変換(&C)", 197 }, { "&OK", 57 }, { "終了(&X)", 77 } };
        // The buttons stand 12 pixels apart, at x 12, 221 and 290, the last ending at 367 of the
        // form's 380. They cover y 40 to 64, so the test can park the pointer on bare form at y 5
        // and y 100.
        int x = 12;
        for (const auto& s : specs) {
            auto* b = new ccXPButton(&m_Form, QString::fromUtf8(s.Caption));
            b->setGeometry(x, 40, s.Width, 25);
            x += s.Width + 12;
            PropertyStore store;
            store.Set(QStringLiteral("Caption"), QString::fromUtf8(s.Caption));
            FontObject font(QStringLiteral("ＭＳ Ｐゴシック"), 9.75);
            font.SetCharset(128);
            store.Set(QStringLiteral("Font"), font.ToProperty());
            b->ReadProperties(store);
            // One pair of counters serves all three buttons, so the test reads running totals, not
            // clicks of one button.
            QObject::connect(b, &ccXPButton::Click, [this] { ++m_Clicks; });
            QObject::connect(b, &ccXPButton::DblClick, [this] { ++m_DblClicks; });
            m_Buttons.push_back(b);
        }
        m_Form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_Form));
        // The keys xdotool sends go to the window with the keyboard focus, and the test starts by
        // expecting a focused button, so the form must be active before any step.
        m_Form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_Form));
        Settle();
    }

    QPoint Centre(const ccXPButton* b) const { return b->mapToGlobal(QPoint(b->width() / 2, b->height() / 2)); }

    void MouseTo(QPoint global)
    {
        RunTool("xdotool", { "mousemove", QString::number(global.x()), QString::number(global.y()) });
    }

    // Every pixel of each button on screen against its own image; the cut
    // corners show the white form.
    void ExpectScreenMatches(const std::string& name)
    {
        Settle();
        const QString file = ShotDir() + "/" + QString::fromStdString(name) + ".png";
        // The whole screen is taken, so a pixel's place in the file is its global position, which
        // the lookup with origin below relies on.
        RunTool("import", { "-window", "root", file });
        QImage shot(file);
        // Also catches a failed import, since RunTool's own assertion does not stop this function.
        ASSERT_FALSE(shot.isNull()) << file.toStdString();
        shot = shot.convertToFormat(QImage::Format_RGB32);
        for (const ccXPButton* b : m_Buttons) {
            SCOPED_TRACE(name + " " + b->Caption().toStdString());
            const QPoint origin = b->mapToGlobal(QPoint(0, 0));
            const RasterSurface& surface = b->Surface();
            int wrong = 0;
            // A map of the button with a # for each wrong pixel, printed only on failure, to show
            // at a glance whether an edge, the text or everything is off.
            std::string grid;
            for (int y = 0; y < b->height(); ++y) {
                for (int x = 0; x < b->width(); ++x) {
                    const Colour onScreen = FromQRgb(shot.pixel(origin + QPoint(x, y)));
                    // Outside its mask a widget is not drawn and the form shows instead. A button
                    // with no mask set has an empty mask(), so all its pixels would be expected
                    // white and the test would fail.
                    const bool shown = b->mask().contains(QPoint(x, y));
                    const Colour want = shown ? surface.GetPixel(x, y) : 0xFFFFFFu;
                    const bool ok = onScreen == want;
                    wrong += !ok;
                    grid += ok ? '.' : '#';
                }
                grid += '\n';
            }
            EXPECT_EQ(wrong, 0) << "pixels that differ from the button's image:\n" << grid;
        }
    }

    QWidget m_Form;
    std::vector<ccXPButton*> m_Buttons;
    int m_Clicks = 0;
    int m_DblClicks = 0;
};

// One long sequence: each step starts from the focus, pointer position and click total the last
// one left, so steps cannot be reordered or dropped alone. The total goes 1 by mouse, 2 by space,
// 3 by access key, 4 by double click.
TEST_F(Screenshot, HoverPressReleaseLeaveAndTab)
{
    ccXPButton* convert = m_Buttons[0];
    ccXPButton* ok = m_Buttons[1];
    ccXPButton* quit = m_Buttons[2];
    // Moves the pointer off the buttons first; left over one by chance, it would make that button
    // Hot and spoil the starting picture.
    MouseTo(m_Form.mapToGlobal(QPoint(5, 5)));
    ASSERT_TRUE(WaitFor([&] { return convert->VisualState() == ButtonState::Focused; })) << "focus on the first";
    ExpectScreenMatches("1-start");

    MouseTo(Centre(ok));
    ASSERT_TRUE(WaitFor([&] { return ok->VisualState() == ButtonState::Hot; }));
    ExpectScreenMatches("2-hover");

    RunTool("xdotool", { "mousedown", "1" });
    ASSERT_TRUE(WaitFor([&] { return ok->VisualState() == ButtonState::Pressed && ok->hasFocus(); }));
    // The press took the focus from the first button, which must drop its focused look.
    EXPECT_EQ(convert->VisualState(), ButtonState::Normal);
    ExpectScreenMatches("3-pressed");

    RunTool("xdotool", { "mouseup", "1" });
    ASSERT_TRUE(WaitFor([&] { return m_Clicks == 1; }));
    // The pointer is still over the button, so after the release it is Hot, not Focused, though it
    // has the focus.
    EXPECT_EQ(ok->VisualState(), ButtonState::Hot);

    MouseTo(m_Form.mapToGlobal(QPoint(5, 100)));
    ASSERT_TRUE(WaitFor([&] { return ok->VisualState() == ButtonState::Focused; })) << "mouse left, focus stays";
    ExpectScreenMatches("4-left");

    RunTool("xdotool", { "key", "Tab" });
    ASSERT_TRUE(WaitFor([&] { return quit->VisualState() == ButtonState::Focused; }));
    EXPECT_EQ(ok->VisualState(), ButtonState::Normal);
    ExpectScreenMatches("5-tab");

    RunTool("xdotool", { "key", "space" });
    EXPECT_TRUE(WaitFor([&] { return m_Clicks == 2; })) << "space clicks the focused button";

    // The focus is on the third button here, so this click can come only through the access key.
    RunTool("xdotool", { "key", "alt+o" });
    EXPECT_TRUE(WaitFor([&] { return m_Clicks == 3; })) << "the access key of \"&OK\"";

    // A double click is one Click and one DblClick: the second press is the
    // double click's, not a second Click's.
    MouseTo(Centre(ok));
    RunTool("xdotool", { "click", "--repeat", "2", "--delay", "60", "1" });
    EXPECT_TRUE(WaitFor([&] { return m_DblClicks == 1; }));
    // Gives a wrongly sent second Click time to arrive before the total is read.
    Settle();
    EXPECT_EQ(m_Clicks, 4);
    EXPECT_EQ(ok->VisualState(), ButtonState::Hot);
}

} // namespace
} // namespace mozarina
