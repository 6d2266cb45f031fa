// Hook layers on window procedures: the order of calls, the message lists,
// and removal in any order without a call reaching anything that is gone.

#include "controls/xp_button/button_hook.h"
#include "controls/xp_button/xp_button.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace mozarina {
namespace {

using namespace win;

using Log = std::vector<std::string>;

// The hooked window's own procedure.
class OwnProcedure final : public WindowProcedure {
public:
    // The log is held by reference and must outlive the procedure; both fixtures declare it before
    // the window for that reason.
    explicit OwnProcedure(Log& log)
        : m_Log(log)
    {
    }
    LRESULT Handle(HWND, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        m_Log.push_back(
            std::string("own ") + std::to_string(msg) + ' ' + std::to_string(wParam) + ' ' + std::to_string(lParam));
        // A result unlike the 5 that a handling owner returns, so a test can tell whose answer
        // came back through the layers.
        return 42;
    }

private:
    Log& m_Log;
};

class Owner final : public SubclassCallback {
public:
    // Hooks keeps calling back into this object, so an Owner must stay at one address while it is
    // hooked.
    Owner(std::string ownerName, Log& log)
        : Name(std::move(ownerName))
        , Hooks(*this)
        , m_Log(log)
    {
    }
    void zSubclass_Proc(
        bool bBefore, bool& bHandled, LRESULT& lReturn, HWND& hwnd, UINT& uMsg, WPARAM& wParam, LPARAM&) override
    {
        m_Log.push_back(std::string(Name) + (bBefore ? " before " : " after ") + std::to_string(uMsg));
        if (bBefore && HandleBefore) {
            bHandled = true;
            lReturn = 5;
        }
        // The parameters are references: a change made before the call is what the window's own
        // procedure receives. A wParam of 1 arrives there as 101.
        if (bBefore)
            wParam += 100;
        // Runs last, after the entry is logged, so a callback that unhooks or destroys owners
        // cannot lose the record of this call. It runs in before and after calls alike.
        if (OnCall)
            OnCall(hwnd);
    }
    std::string Name;
    ButtonHooks Hooks;
    bool HandleBefore = false;
    std::function<void(HWND)> OnCall;

private:
    Log& m_Log;
};

class HookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Window = std::make_unique<QWidget>();
        m_Hwnd = HandleOf(m_Window.get());
        m_Own = std::make_shared<OwnProcedure>(m_Log);
        // Installed before any hook, so this is the procedure that must be back in place once the
        // last hook is gone.
        SetWindowLongA(m_Hwnd, GWL_WNDPROC, m_Own);
    }
    // Owners are held by pointer because the vector moves its elements when it grows, while the
    // hooks refer to the Owner objects themselves. They listen to WM_ACTIVATE after the window has
    // handled it.
    std::vector<std::unique_ptr<Owner>> MakeOwners(int n)
    {
        std::vector<std::unique_ptr<Owner>> owners;
        for (int i = 0; i < n; ++i) {
            owners.push_back(std::make_unique<Owner>(std::string("b") + std::to_string(i), m_Log));
            EXPECT_GE(owners.back()->Hooks.AttachHook(m_Hwnd), 0);
            owners.back()->Hooks.AddHookMessage(m_Hwnd, WM_ACTIVATE, kHookAfter);
        }
        return owners;
    }
    Log Activate()
    {
        m_Log.clear();
        SendMessageA(m_Hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
        return m_Log;
    }
    // The window's own entry comes first: message 6 is WM_ACTIVATE and wParam 1 is WA_ACTIVE. The
    // rest follows in the order given, which lets a test leave out the owners it has removed.
    static Log Expected(const std::vector<int>& alive)
    {
        Log want { "own 6 1 0" };
        for (int i : alive)
            want.push_back(std::string("b") + std::to_string(i) + " after 6");
        return want;
    }

    Log m_Log;
    std::unique_ptr<QWidget> m_Window;
    HWND m_Hwnd = 0;
    WNDPROC m_Own;
};

TEST_F(HookTest, WindowFirstThenEachOwnerInTheOrderTheyHooked)
{
    auto owners = MakeOwners(6);
    EXPECT_EQ(Activate(), Expected({ 0, 1, 2, 3, 4, 5 }));
}

TEST_F(HookTest, UnlistedMessagePassesUnchanged)
{
    auto owners = MakeOwners(3);
    m_Log.clear();
    // 0x1234 is logged as 4660. The wParam stays 77 rather than 177, which shows that no before
    // call was made, and the own result 42 comes back unaltered.
    EXPECT_EQ(SendMessageA(m_Hwnd, 0x1234, 77, -9), 42);
    EXPECT_EQ(m_Log, Log { "own 4660 77 -9" });
}

TEST_F(HookTest, BeforeCallSeesTheMessageFirstAndMayHandleIt)
{
    Owner owner("b", m_Log);
    owner.Hooks.AttachHook(m_Hwnd);
    owner.Hooks.AddHookMessage(m_Hwnd, 0x10, kHookBefore | kHookAfter);
    m_Log.clear();
    EXPECT_EQ(SendMessageA(m_Hwnd, 0x10, 1, 0), 42);
    EXPECT_EQ(m_Log, (Log { "b before 16", "own 16 101 0", "b after 16" })) << "values as the before call left them";

    owner.HandleBefore = true;
    m_Log.clear();
    // Handling the message in the before call also drops the after call, and the sender gets the
    // owner's 5 instead of 42.
    EXPECT_EQ(SendMessageA(m_Hwnd, 0x10, 1, 0), 5);
    EXPECT_EQ(m_Log, Log { "b before 16" }) << "handled: the window's own procedure is skipped";
}

TEST_F(HookTest, MinusOneTakesEveryMessage)
{
    Owner owner("b", m_Log);
    owner.Hooks.AttachHook(m_Hwnd);
    owner.Hooks.AddHookMessage(m_Hwnd, kAllMessages, kHookAfter);
    owner.Hooks.AddHookMessage(m_Hwnd, 0x20, kHookAfter);
    // A count of -1 marks the list as taking everything, and adding a single message afterwards
    // must not turn it back into an ordinary list.
    EXPECT_EQ(owner.Hooks.Records()[0].AfterCount, -1);
    m_Log.clear();
    SendMessageA(m_Hwnd, 0x33, 0, 0);
    SendMessageA(m_Hwnd, 0x44, 0, 0);
    EXPECT_EQ(m_Log, (Log { "own 51 0 0", "b after 51", "own 68 0 0", "b after 68" }));
}

TEST_F(HookTest, AddingAMessageTwiceKeepsOneEntry)
{
    Owner owner("b", m_Log);
    owner.Hooks.AttachHook(m_Hwnd);
    owner.Hooks.AddHookMessage(m_Hwnd, WM_ACTIVATE, kHookAfter);
    owner.Hooks.AddHookMessage(m_Hwnd, WM_ACTIVATE, kHookAfter);
    // The two lists are kept apart: the message enters both here, and the repeat below for the
    // before list alone adds nothing to either.
    owner.Hooks.AddHookMessage(m_Hwnd, WM_NCACTIVATE, kHookAfter | kHookBefore);
    owner.Hooks.AddHookMessage(m_Hwnd, WM_NCACTIVATE, kHookBefore);
    const auto& record = owner.Hooks.Records()[0];
    EXPECT_EQ(record.AfterList, (std::vector<UINT> { WM_ACTIVATE, WM_NCACTIVATE }));
    EXPECT_EQ(record.AfterCount, 2);
    EXPECT_EQ(record.BeforeList, std::vector<UINT> { WM_NCACTIVATE });
    EXPECT_EQ(record.BeforeCount, 1);
    m_Log.clear();
    SendMessageA(m_Hwnd, WM_ACTIVATE, 1, 0);
    EXPECT_EQ(m_Log, (Log { "own 6 1 0", "b after 6" })) << "called once";
}

TEST_F(HookTest, RecordsAreFreedAndReusedFromTheLast)
{
    // Declared before the owner, so the owner and its hooks are destroyed while this window still
    // exists.
    QWidget other;
    const HWND hother = HandleOf(&other);
    Owner owner("b", m_Log);
    EXPECT_EQ(owner.Hooks.AttachHook(m_Hwnd), 0);
    EXPECT_EQ(owner.Hooks.AttachHook(hother), 1);
    EXPECT_EQ(owner.Hooks.FindHookSlot(hother, false), 1);
    // With true the search is for a free record, with false for the record of the given window; -1
    // means none was found.
    EXPECT_EQ(owner.Hooks.FindHookSlot(m_Hwnd, true), -1) << "none free";
    owner.Hooks.DetachHook(m_Hwnd);
    // Detaching clears the window but keeps the record in place, so the index of the other record
    // stays 1 and the list does not grow on the next attach.
    EXPECT_EQ(owner.Hooks.Records()[0].Window, 0u);
    EXPECT_EQ(owner.Hooks.FindHookSlot(m_Hwnd, false), -1);
    EXPECT_EQ(owner.Hooks.AttachHook(m_Hwnd), 0) << "the free record is taken";
    EXPECT_EQ(owner.Hooks.Records().size(), 2u);
    EXPECT_EQ(owner.Hooks.AttachHook(0), -1);
    EXPECT_EQ(owner.Hooks.AttachHook(0x7FFFFFF0u), -1) << "no such window";
    // Both calls must simply do nothing for a window that has no record.
    owner.Hooks.AddHookMessage(0x7FFFFFF0u, WM_ACTIVATE, kHookAfter);
    owner.Hooks.DetachHook(0x7FFFFFF0u);
}

TEST_F(HookTest, DetachGivesBackTheProcedureItReplaced)
{
    Owner owner("b", m_Log);
    owner.Hooks.AttachHook(m_Hwnd);
    EXPECT_NE(GetWindowProc(m_Hwnd), m_Own);
    owner.Hooks.DetachHook(m_Hwnd);
    EXPECT_EQ(GetWindowProc(m_Hwnd), m_Own);
}

// Taking the layers off last to first is the simple case; in other orders a layer leaves from
// below ones still in use. If it just put back the procedure it had saved, the layers above would
// be cut off. Each of the 720 orders (6!) is checked after each removal.
TEST_F(HookTest, RemovalInEveryOrderLeavesTheOthersWorking)
{
    std::vector<int> order(6);
    // next_permutation visits all orders only when it starts from the sorted one.
    std::iota(order.begin(), order.end(), 0);
    int orders = 0;
    do {
        auto owners = MakeOwners(6);
        std::vector<int> alive = { 0, 1, 2, 3, 4, 5 };
        for (int gone : order) {
            owners[size_t(gone)]->Hooks.DetachHook(m_Hwnd);
            std::erase(alive, gone);
            ASSERT_EQ(Activate(), Expected(alive)) << "order #" << orders << " after removing b" << gone;
        }
        // Also the starting condition of the next round, which hooks new owners onto the same
        // window.
        ASSERT_EQ(GetWindowProc(m_Hwnd), m_Own) << "order #" << orders;
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 720);
}

// Destroying an owner must unhook it just as DetachHook does. The reset pointers stay in the
// vector, so the new owner b4 gets index 4.
TEST_F(HookTest, OwnersDestroyedInAnyOrderAndNewOnesAdded)
{
    auto owners = MakeOwners(4);
    owners[1].reset();
    owners[3].reset();
    EXPECT_EQ(Activate(), Expected({ 0, 2 }));
    owners.push_back(std::make_unique<Owner>("b4", m_Log));
    owners.back()->Hooks.AttachHook(m_Hwnd);
    owners.back()->Hooks.AddHookMessage(m_Hwnd, WM_ACTIVATE, kHookAfter);
    EXPECT_EQ(Activate(), Expected({ 0, 2, 4 }));
    owners[0].reset();
    owners[4].reset();
    owners[2].reset();
    EXPECT_EQ(Activate(), Expected({}));
    EXPECT_EQ(GetWindowProc(m_Hwnd), m_Own);
}

TEST_F(HookTest, AnOwnerMayUnhookItselfAndOthersWhileCalled)
{
    // When b1 is called, b0 has had its turn and b2 and b3 are still to come. b1 then unhooks
    // itself and b2 and destroys b0, so the running call must skip b2 and still reach b3.
    auto owners = MakeOwners(4);
    owners[1]->OnCall = [&](HWND h) {
        owners[1]->Hooks.DetachHook(h);
        owners[2]->Hooks.DetachHook(h);
        owners[0].reset();
    };
    const Log first = Activate();
    EXPECT_EQ(first, Expected({ 0, 1, 3 })) << "b2 was unhooked before its turn";
    EXPECT_EQ(Activate(), Expected({ 3 }));
}

TEST_F(HookTest, WindowDestroyedBeforeItsHooks)
{
    auto owners = MakeOwners(3);
    // The handle is stale from here on. Detaching by hand and detaching through the owners'
    // destruction must both cope with that.
    m_Window.reset();
    owners[1]->Hooks.DetachHook(m_Hwnd);
    owners.clear();
    EXPECT_EQ(GetWindowProc(m_Hwnd), nullptr);
}

// Six real buttons on one form, as in the control window.
class SixButtons : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Form = std::make_unique<QWidget>();
        m_Form->resize(260, 200);
        m_FormHwnd = HandleOf(m_Form.get());
        // Set before the buttons are made, so their hooks lie on top of it and the form's entries
        // come first in the log.
        SetWindowLongA(m_FormHwnd, GWL_WNDPROC, std::make_shared<OwnProcedure>(m_Log));
        for (int i = 0; i < 6; ++i) {
            // The form owns the buttons through Qt's parent link; m_Buttons only refers to them.
            auto* b = new ccXPButton(m_Form.get(), QStringLiteral("cmd%1").arg(i));
            b->setGeometry(10, 10 + 30 * i, 77, 25);
            PropertyStore store;
            store.Set(QStringLiteral("Caption"), QStringLiteral("&%1").arg(i));
            b->ReadProperties(store);
            QObject::connect(b, &ccXPButton::FormActivate, [this, i](int& state) {
                m_Log.push_back(std::string("b") + std::to_string(i) + ' ' + std::to_string(state));
            });
            m_Buttons.push_back(b);
        }
    }
    // Sends the event straight to the form, so the result does not depend on which window really
    // has the focus, and the log is complete on return.
    Log Toggle(QEvent::Type type)
    {
        m_Log.clear();
        QEvent e(type);
        QCoreApplication::sendEvent(m_Form.get(), &e);
        return m_Log;
    }
    static Log Expected(const std::vector<int>& alive, int state)
    {
        // WM_NCACTIVATE and WM_ACTIVATE both reach the form; the buttons
        // listen to the second only.
        Log want { std::string("own 134 ") + std::to_string(state) + " 0",
            std::string("own 6 ") + std::to_string(state) + " 0" };
        for (int i : alive)
            want.push_back(std::string("b") + std::to_string(i) + ' ' + std::to_string(state));
        return want;
    }

    Log m_Log;
    std::unique_ptr<QWidget> m_Form;
    HWND m_FormHwnd = 0;
    std::vector<ccXPButton*> m_Buttons;
};

TEST_F(SixButtons, EachCalledOncePerActivationAfterTheForm)
{
    EXPECT_EQ(Toggle(QEvent::WindowActivate), Expected({ 0, 1, 2, 3, 4, 5 }, 1));
    EXPECT_EQ(Toggle(QEvent::WindowDeactivate), Expected({ 0, 1, 2, 3, 4, 5 }, 0));
}

TEST_F(SixButtons, ActivationFindsTheButtonUnderTheRestingPointer)
{
    // Where the pointer came to rest while the form was inactive (form
    // coordinates; button i covers y 10 + 30i .. 35 + 30i), and the button
    // that the activation shows as Hot (-1: none).
    struct Case {
        const char* Name;
        QPoint At;
        int Hot;
    } const cases[] = {
        { "on the third button", { 40, 80 }, 2 },
        { "between two buttons", { 40, 37 }, -1 },
        { "on the last button's bottom edge", { 87, 185 }, 5 },
        { "beside the buttons", { 150, 20 }, -1 },
    };
    for (const Case& c : cases) {
        Toggle(QEvent::WindowDeactivate);
        // Moved while the form is inactive, so the activation itself has to look up where the
        // pointer is.
        QCursor::setPos(m_Form->mapToGlobal(c.At));
        Toggle(QEvent::WindowActivate);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(m_Buttons[size_t(i)]->VisualState(), i == c.Hot ? ButtonState::Hot : ButtonState::Normal)
                << c.Name << ", button " << i;
        // The leave is asked for, as after a move onto the button.
        for (ccXPButton* b : m_Buttons) {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(b, &leave);
            EXPECT_EQ(b->VisualState(), ButtonState::Normal) << c.Name;
        }
    }
}

TEST_F(SixButtons, DestroyedInSeveralOrders)
{
    const std::vector<std::vector<int>> orders = { { 0, 1, 2, 3, 4, 5 }, { 5, 4, 3, 2, 1, 0 }, { 2, 3, 1, 4, 0, 5 },
        { 1, 3, 5, 0, 2, 4 }, { 4, 0, 5, 1, 3, 2 } };
    for (const auto& order : orders) {
        std::string name;
        for (int i : order)
            name += std::to_string(i);
        SCOPED_TRACE("order " + name);
        // The fixture has already filled the form for the first order; later rounds start empty
        // and build a new one.
        if (m_Buttons.empty())
            SetUp();
        std::vector<int> alive = { 0, 1, 2, 3, 4, 5 };
        for (int gone : order) {
            delete m_Buttons[size_t(gone)];
            // Nulled rather than erased, so the remaining buttons keep the index that matches
            // their number in the log.
            m_Buttons[size_t(gone)] = nullptr;
            std::erase(alive, gone);
            ASSERT_EQ(Toggle(QEvent::WindowActivate), Expected(alive, 1));
            ASSERT_EQ(Toggle(QEvent::WindowDeactivate), Expected(alive, 0));
        }
        m_Buttons.clear();
        m_Form.reset();
    }
}

TEST_F(SixButtons, FormDestroyedWithItsButtons)
{
    Toggle(QEvent::WindowActivate);
    // Deletes the buttons along with the form, so their hooks come off while the form is going
    // away. The pointers left in m_Buttons must not be used, only dropped.
    m_Form.reset();
    m_Buttons.clear();
    EXPECT_EQ(GetWindowProc(m_FormHwnd), nullptr);
}

} // namespace
} // namespace mozarina
