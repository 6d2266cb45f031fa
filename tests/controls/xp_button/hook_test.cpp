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
    explicit OwnProcedure(Log& log)
        : m_log(log)
    {
    }
    LRESULT Handle(HWND, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        m_log.push_back(
            std::string("own ") + std::to_string(msg) + ' ' + std::to_string(wParam) + ' ' + std::to_string(lParam));
        return 42;
    }

private:
    Log& m_log;
};

class Owner final : public SubclassCallback {
public:
    Owner(std::string ownerName, Log& log)
        : name(std::move(ownerName))
        , hooks(*this)
        , m_log(log)
    {
    }
    void zSubclass_Proc(
        bool bBefore, bool& bHandled, LRESULT& lReturn, HWND& hwnd, UINT& uMsg, WPARAM& wParam, LPARAM&) override
    {
        m_log.push_back(std::string(name) + (bBefore ? " before " : " after ") + std::to_string(uMsg));
        if (bBefore && handleBefore) {
            bHandled = true;
            lReturn = 5;
        }
        if (bBefore)
            wParam += 100;
        if (onCall)
            onCall(hwnd);
    }
    std::string name;
    ButtonHooks hooks;
    bool handleBefore = false;
    std::function<void(HWND)> onCall;

private:
    Log& m_log;
};

class HookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        hwnd = HandleOf(window.get());
        own = std::make_shared<OwnProcedure>(log);
        SetWindowLongA(hwnd, GWL_WNDPROC, own);
    }
    std::vector<std::unique_ptr<Owner>> MakeOwners(int n)
    {
        std::vector<std::unique_ptr<Owner>> owners;
        for (int i = 0; i < n; ++i) {
            owners.push_back(std::make_unique<Owner>(std::string("b") + std::to_string(i), log));
            EXPECT_GE(owners.back()->hooks.AttachHook(hwnd), 0);
            owners.back()->hooks.AddHookMessage(hwnd, WM_ACTIVATE, kHookAfter);
        }
        return owners;
    }
    Log Activate()
    {
        log.clear();
        SendMessageA(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
        return log;
    }
    static Log Expected(const std::vector<int>& alive)
    {
        Log want { "own 6 1 0" };
        for (int i : alive)
            want.push_back(std::string("b") + std::to_string(i) + " after 6");
        return want;
    }

    Log log;
    std::unique_ptr<QWidget> window;
    HWND hwnd = 0;
    WNDPROC own;
};

TEST_F(HookTest, WindowFirstThenEachOwnerInTheOrderTheyHooked)
{
    auto owners = MakeOwners(6);
    EXPECT_EQ(Activate(), Expected({ 0, 1, 2, 3, 4, 5 }));
}

TEST_F(HookTest, UnlistedMessagePassesUnchanged)
{
    auto owners = MakeOwners(3);
    log.clear();
    EXPECT_EQ(SendMessageA(hwnd, 0x1234, 77, -9), 42);
    EXPECT_EQ(log, Log { "own 4660 77 -9" });
}

TEST_F(HookTest, BeforeCallSeesTheMessageFirstAndMayHandleIt)
{
    Owner owner("b", log);
    owner.hooks.AttachHook(hwnd);
    owner.hooks.AddHookMessage(hwnd, 0x10, kHookBefore | kHookAfter);
    log.clear();
    EXPECT_EQ(SendMessageA(hwnd, 0x10, 1, 0), 42);
    EXPECT_EQ(log, (Log { "b before 16", "own 16 101 0", "b after 16" })) << "values as the before call left them";

    owner.handleBefore = true;
    log.clear();
    EXPECT_EQ(SendMessageA(hwnd, 0x10, 1, 0), 5);
    EXPECT_EQ(log, Log { "b before 16" }) << "handled: the window's own procedure is skipped";
}

TEST_F(HookTest, MinusOneTakesEveryMessage)
{
    Owner owner("b", log);
    owner.hooks.AttachHook(hwnd);
    owner.hooks.AddHookMessage(hwnd, kAllMessages, kHookAfter);
    owner.hooks.AddHookMessage(hwnd, 0x20, kHookAfter);
    EXPECT_EQ(owner.hooks.Records()[0].afterCount, -1);
    log.clear();
    SendMessageA(hwnd, 0x33, 0, 0);
    SendMessageA(hwnd, 0x44, 0, 0);
    EXPECT_EQ(log, (Log { "own 51 0 0", "b after 51", "own 68 0 0", "b after 68" }));
}

TEST_F(HookTest, AddingAMessageTwiceKeepsOneEntry)
{
    Owner owner("b", log);
    owner.hooks.AttachHook(hwnd);
    owner.hooks.AddHookMessage(hwnd, WM_ACTIVATE, kHookAfter);
    owner.hooks.AddHookMessage(hwnd, WM_ACTIVATE, kHookAfter);
    owner.hooks.AddHookMessage(hwnd, WM_NCACTIVATE, kHookAfter | kHookBefore);
    owner.hooks.AddHookMessage(hwnd, WM_NCACTIVATE, kHookBefore);
    const auto& record = owner.hooks.Records()[0];
    EXPECT_EQ(record.afterList, (std::vector<UINT> { WM_ACTIVATE, WM_NCACTIVATE }));
    EXPECT_EQ(record.afterCount, 2);
    EXPECT_EQ(record.beforeList, std::vector<UINT> { WM_NCACTIVATE });
    EXPECT_EQ(record.beforeCount, 1);
    log.clear();
    SendMessageA(hwnd, WM_ACTIVATE, 1, 0);
    EXPECT_EQ(log, (Log { "own 6 1 0", "b after 6" })) << "called once";
}

TEST_F(HookTest, RecordsAreFreedAndReusedFromTheLast)
{
    QWidget other;
    const HWND hother = HandleOf(&other);
    Owner owner("b", log);
    EXPECT_EQ(owner.hooks.AttachHook(hwnd), 0);
    EXPECT_EQ(owner.hooks.AttachHook(hother), 1);
    EXPECT_EQ(owner.hooks.FindHookSlot(hother, false), 1);
    EXPECT_EQ(owner.hooks.FindHookSlot(hwnd, true), -1) << "none free";
    owner.hooks.DetachHook(hwnd);
    EXPECT_EQ(owner.hooks.Records()[0].window, 0u);
    EXPECT_EQ(owner.hooks.FindHookSlot(hwnd, false), -1);
    EXPECT_EQ(owner.hooks.AttachHook(hwnd), 0) << "the free record is taken";
    EXPECT_EQ(owner.hooks.Records().size(), 2u);
    EXPECT_EQ(owner.hooks.AttachHook(0), -1);
    EXPECT_EQ(owner.hooks.AttachHook(0x7FFFFFF0u), -1) << "no such window";
    owner.hooks.AddHookMessage(0x7FFFFFF0u, WM_ACTIVATE, kHookAfter);
    owner.hooks.DetachHook(0x7FFFFFF0u);
}

TEST_F(HookTest, DetachGivesBackTheProcedureItReplaced)
{
    Owner owner("b", log);
    owner.hooks.AttachHook(hwnd);
    EXPECT_NE(GetWindowProc(hwnd), own);
    owner.hooks.DetachHook(hwnd);
    EXPECT_EQ(GetWindowProc(hwnd), own);
}

TEST_F(HookTest, RemovalInEveryOrderLeavesTheOthersWorking)
{
    std::vector<int> order(6);
    std::iota(order.begin(), order.end(), 0);
    int orders = 0;
    do {
        auto owners = MakeOwners(6);
        std::vector<int> alive = { 0, 1, 2, 3, 4, 5 };
        for (int gone : order) {
            owners[size_t(gone)]->hooks.DetachHook(hwnd);
            std::erase(alive, gone);
            ASSERT_EQ(Activate(), Expected(alive)) << "order #" << orders << " after removing b" << gone;
        }
        ASSERT_EQ(GetWindowProc(hwnd), own) << "order #" << orders;
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 720);
}

TEST_F(HookTest, OwnersDestroyedInAnyOrderAndNewOnesAdded)
{
    auto owners = MakeOwners(4);
    owners[1].reset();
    owners[3].reset();
    EXPECT_EQ(Activate(), Expected({ 0, 2 }));
    owners.push_back(std::make_unique<Owner>("b4", log));
    owners.back()->hooks.AttachHook(hwnd);
    owners.back()->hooks.AddHookMessage(hwnd, WM_ACTIVATE, kHookAfter);
    EXPECT_EQ(Activate(), Expected({ 0, 2, 4 }));
    owners[0].reset();
    owners[4].reset();
    owners[2].reset();
    EXPECT_EQ(Activate(), Expected({}));
    EXPECT_EQ(GetWindowProc(hwnd), own);
}

TEST_F(HookTest, AnOwnerMayUnhookItselfAndOthersWhileCalled)
{
    auto owners = MakeOwners(4);
    owners[1]->onCall = [&](HWND h) {
        owners[1]->hooks.DetachHook(h);
        owners[2]->hooks.DetachHook(h);
        owners[0].reset();
    };
    const Log first = Activate();
    EXPECT_EQ(first, Expected({ 0, 1, 3 })) << "b2 was unhooked before its turn";
    EXPECT_EQ(Activate(), Expected({ 3 }));
}

TEST_F(HookTest, WindowDestroyedBeforeItsHooks)
{
    auto owners = MakeOwners(3);
    window.reset();
    owners[1]->hooks.DetachHook(hwnd);
    owners.clear();
    EXPECT_EQ(GetWindowProc(hwnd), nullptr);
}

// Six real buttons on one form, as in the control window.
class SixButtons : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<QWidget>();
        form->resize(260, 200);
        formHwnd = HandleOf(form.get());
        SetWindowLongA(formHwnd, GWL_WNDPROC, std::make_shared<OwnProcedure>(log));
        for (int i = 0; i < 6; ++i) {
            auto* b = new ccXPButton(form.get(), QStringLiteral("cmd%1").arg(i));
            b->setGeometry(10, 10 + 30 * i, 77, 25);
            PropertyStore store;
            store.set(QStringLiteral("Caption"), QStringLiteral("&%1").arg(i));
            b->ReadProperties(store);
            QObject::connect(b, &ccXPButton::FormActivate, [this, i](int& state) {
                log.push_back(std::string("b") + std::to_string(i) + ' ' + std::to_string(state));
            });
            buttons.push_back(b);
        }
    }
    Log Toggle(QEvent::Type type)
    {
        log.clear();
        QEvent e(type);
        QCoreApplication::sendEvent(form.get(), &e);
        return log;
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

    Log log;
    std::unique_ptr<QWidget> form;
    HWND formHwnd = 0;
    std::vector<ccXPButton*> buttons;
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
        const char* name;
        QPoint at;
        int hot;
    } const cases[] = {
        { "on the third button", { 40, 80 }, 2 },
        { "between two buttons", { 40, 37 }, -1 },
        { "on the last button's bottom edge", { 87, 185 }, 5 },
        { "beside the buttons", { 150, 20 }, -1 },
    };
    for (const Case& c : cases) {
        Toggle(QEvent::WindowDeactivate);
        QCursor::setPos(form->mapToGlobal(c.at));
        Toggle(QEvent::WindowActivate);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(buttons[size_t(i)]->VisualState(), i == c.hot ? ButtonState::Hot : ButtonState::Normal)
                << c.name << ", button " << i;
        // The leave is asked for, as after a move onto the button.
        for (ccXPButton* b : buttons) {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(b, &leave);
            EXPECT_EQ(b->VisualState(), ButtonState::Normal) << c.name;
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
        if (buttons.empty())
            SetUp();
        std::vector<int> alive = { 0, 1, 2, 3, 4, 5 };
        for (int gone : order) {
            delete buttons[size_t(gone)];
            buttons[size_t(gone)] = nullptr;
            std::erase(alive, gone);
            ASSERT_EQ(Toggle(QEvent::WindowActivate), Expected(alive, 1));
            ASSERT_EQ(Toggle(QEvent::WindowDeactivate), Expected(alive, 0));
        }
        buttons.clear();
        form.reset();
    }
}

TEST_F(SixButtons, FormDestroyedWithItsButtons)
{
    Toggle(QEvent::WindowActivate);
    form.reset();
    buttons.clear();
    EXPECT_EQ(GetWindowProc(formHwnd), nullptr);
}

} // namespace
} // namespace mozarina
