// Window handles, procedure chains and the messages Qt events become.

#include "platform/wndproc.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <vector>

namespace mozarina::win {
namespace {

// One delivered message. The defaulted comparison covers all four fields, so a test can compare a
// whole log, order included, in one step.
struct Message {
    HWND Hwnd;
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    bool operator==(const Message&) const = default;
};

// Lets gtest print readable logs when two differ. Only the message number is hexadecimal; the
// stream is set back to decimal for the parameters.
std::ostream& operator<<(std::ostream& os, const Message& m)
{
    return os << "{" << m.Hwnd << ", 0x" << std::hex << m.Msg << ", " << std::dec << m.WParam << ", " << m.LParam
              << "}";
}

// Records what reaches it, hands it on to the procedure it replaced and
// answers `result`.
class Recorder final : public WindowProcedure {
public:
    explicit Recorder(LRESULT result = 0)
        : m_Result(result)
    {
    }
    // Logs before handing on, so the entry exists whatever the older procedure does. The older
    // procedure's answer is dropped in favour of m_Result, which shows a caller which recorder
    // answered.
    LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        Seen.push_back({ hwnd, msg, wParam, lParam });
        CallWindowProcA(Previous, hwnd, msg, wParam, lParam);
        return m_Result;
    }
    std::vector<Message> Seen;
    // Must be filled with what SetWindowLongA returned when this recorder was installed, or the
    // chain breaks off here.
    WNDPROC Previous;

private:
    LRESULT m_Result;
};

TEST(WindowHandle, NamesOneWidgetUntilItIsDestroyed)
{
    // On the heap, because it has to be destroyed halfway through the test.
    auto* a = new QWidget;
    QWidget b;
    const HWND ha = HandleOf(a);
    EXPECT_NE(ha, 0u);
    EXPECT_EQ(HandleOf(a), ha) << "stable";
    EXPECT_NE(HandleOf(&b), ha);
    EXPECT_EQ(WidgetOf(ha), a);
    EXPECT_EQ(HandleOf(nullptr), 0u);
    EXPECT_EQ(WidgetOf(0), nullptr);

    delete a;
    // From here on the handle is stale: lookups and replacing give null, and sending answers 0.
    EXPECT_EQ(WidgetOf(ha), nullptr);
    EXPECT_EQ(GetWindowProc(ha), nullptr);
    EXPECT_EQ(SetWindowLongA(ha, GWL_WNDPROC, std::make_shared<Recorder>()), nullptr);
    EXPECT_EQ(SendMessageA(ha, WM_ACTIVATE, 1, 0), 0);
}

TEST(WindowProcedureChain, ReplacingReturnsThePreviousAndMessagesGoToTheNewest)
{
    QWidget w;
    const HWND h = HandleOf(&w);
    const WNDPROC original = GetWindowProc(h);
    ASSERT_EQ(original, DefaultWindowProc());

    auto first = std::make_shared<Recorder>(7);
    first->Previous = SetWindowLongA(h, GWL_WNDPROC, first);
    EXPECT_EQ(first->Previous, original);
    auto second = std::make_shared<Recorder>(9);
    second->Previous = SetWindowLongA(h, GWL_WNDPROC, second);
    EXPECT_EQ(second->Previous, first);

    // The 9 comes from the newest procedure; the 7 of the first is dropped on the way back.
    EXPECT_EQ(SendMessageA(h, 0x1234, 5, -6), 9);
    EXPECT_EQ(second->Seen, (std::vector<Message> { { h, 0x1234, 5, -6 } }));
    EXPECT_EQ(first->Seen, second->Seen) << "handed on unchanged";

    EXPECT_EQ(SetWindowLongA(h, -16, first), nullptr) << "only the procedure can be set";
    EXPECT_EQ(SetWindowLongA(h, GWL_WNDPROC, nullptr), nullptr);
    // Neither refused call above may have changed the chain.
    EXPECT_EQ(GetWindowProc(h), second);
    EXPECT_EQ(SetWindowLongA(h, GWL_WNDPROC, original), second);
    // With no procedure to call, the answer is 0.
    EXPECT_EQ(CallWindowProcA(nullptr, h, 1, 2, 3), 0);
}

// Puts a recorder in front of the widget's own procedure, so each test sees which messages a Qt
// event turns into.
class MessageDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Hwnd = HandleOf(&m_Widget);
        m_Recorder = std::make_shared<Recorder>();
        m_Recorder->Previous = SetWindowLongA(m_Hwnd, GWL_WNDPROC, m_Recorder);
    }
    void Send(QEvent::Type type)
    {
        // sendEvent delivers before it returns, so the event can live on the stack and the log is
        // complete right after the call.
        QEvent e(type);
        QCoreApplication::sendEvent(&m_Widget, &e);
    }
    QWidget m_Widget;
    HWND m_Hwnd = 0;
    std::shared_ptr<Recorder> m_Recorder;
};

TEST_F(MessageDispatch, OneMouseLeavePerRequest)
{
    Send(QEvent::Leave);
    EXPECT_TRUE(m_Recorder->Seen.empty()) << "nobody asked";

    TRACKMOUSEEVENT request;
    request.dwFlags = TME_LEAVE;
    request.hwndTrack = m_Hwnd;
    ASSERT_TRUE(TrackMouseEvent(request));
    ASSERT_TRUE(TrackMouseEvent(request)) << "asking twice is one request";
    // Entering adds no message and leaves the request standing. The first leave uses it up and the
    // second finds none, hence a single entry.
    Send(QEvent::Enter);
    Send(QEvent::Leave);
    Send(QEvent::Leave);
    EXPECT_EQ(m_Recorder->Seen, (std::vector<Message> { { m_Hwnd, WM_MOUSELEAVE, 0, 0 } }));

    ASSERT_TRUE(TrackMouseEvent(request));
    Send(QEvent::Leave);
    EXPECT_EQ(m_Recorder->Seen.size(), 2u) << "renewed after each leave";

    TRACKMOUSEEVENT bad = request;
    bad.cbSize = 12;
    EXPECT_FALSE(TrackMouseEvent(bad));
    // Restores the accepted size, so that only the missing window can be the cause of the refusal.
    bad = request;
    bad.hwndTrack = 0;
    EXPECT_FALSE(TrackMouseEvent(bad));
}

TEST_F(MessageDispatch, ActivationArrivesAsNcActivateThenActivate)
{
    // The non-client message must come first both when gaining and when losing activation, with
    // the new state in wParam.
    Send(QEvent::WindowActivate);
    Send(QEvent::WindowDeactivate);
    EXPECT_EQ(m_Recorder->Seen,
        (std::vector<Message> { { m_Hwnd, WM_NCACTIVATE, WA_ACTIVE, 0 }, { m_Hwnd, WM_ACTIVATE, WA_ACTIVE, 0 },
            { m_Hwnd, WM_NCACTIVATE, WA_INACTIVE, 0 }, { m_Hwnd, WM_ACTIVATE, WA_INACTIVE, 0 } }));
}

TEST(ScreenPosition, ClientToScreenOfAnUnknownWindowFails)
{
    QPoint p(1, 2);
    EXPECT_FALSE(ClientToScreen(0x7FFFFFF0u, p));
    // A failed conversion leaves the point untouched.
    EXPECT_EQ(p, QPoint(1, 2));
    QWidget w;
    // Moved off the origin, so that a conversion which did nothing would be noticed.
    w.move(40, 30);
    QPoint q(0, 0);
    ASSERT_TRUE(ClientToScreen(HandleOf(&w), q));
    EXPECT_EQ(q, w.mapToGlobal(QPoint(0, 0)));
}

} // namespace
} // namespace mozarina::win
