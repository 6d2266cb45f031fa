#pragma once

#include "platform/wndproc.h"

#include <memory>
#include <vector>

namespace mozarina {

// The receiver of hooked messages; its zSubclass_Proc is the hook's
// callback. Whoever owns hooks receives the chosen messages of the hooked
// windows there, before (bBefore true) or after the window's own procedure.
// Setting bHandled in the before call returns lReturn and skips the
// window's own procedure; the message values may be changed in place.
class SubclassCallback {
public:
    virtual void zSubclass_Proc(bool bBefore, bool& bHandled, win::LRESULT& lReturn, win::HWND& lng_hWnd,
        win::UINT& uMsg, win::WPARAM& wParam, win::LPARAM& lParam)
        = 0;

protected:
    ~SubclassCallback() = default;
};

class HookEntry;

inline constexpr unsigned kHookAfter = 1;
inline constexpr unsigned kHookBefore = 2;
inline constexpr win::UINT kAllMessages = static_cast<win::UINT>(-1);

// One owner's hooks, one record per hooked window. Each hook is a layer in
// the window's procedure chain; layers of several owners on one window see
// a message in the order they were attached, after the window's own
// procedure. Removing any layer, in any order, leaves the window's own
// procedure and the other layers working, and no message reaches an owner
// after it unhooked. Failures end an operation silently.
class ButtonHooks {
public:
    explicit ButtonHooks(SubclassCallback& owner);
    ~ButtonHooks(); // unhooks every window still hooked
    ButtonHooks(const ButtonHooks&) = delete;
    ButtonHooks& operator=(const ButtonHooks&) = delete;

    struct Record {
        win::HWND Window = 0; // 0 = free
        std::shared_ptr<HookEntry> Entry;
        win::WNDPROC Previous;
        int AfterCount = 0; // -1 = every message
        int BeforeCount = 0;
        std::vector<win::UINT> AfterList;
        std::vector<win::UINT> BeforeList;
    };

    // Index of the window's record, or -1 when hooking failed.
    int AttachHook(win::HWND window);
    // `when`: kHookAfter, kHookBefore or both; kAllMessages takes every one.
    void AddHookMessage(win::HWND window, win::UINT message, unsigned when);
    void DetachHook(win::HWND window);
    // Searching from the last record: the first free one when `adding`,
    // else the first of `window`; -1 when there is none.
    int FindHookSlot(win::HWND window, bool adding) const;
    // Asks for one WM_MOUSELEAVE when the pointer leaves `window`.
    static void TrackMouseLeave(win::HWND window);

    const std::vector<Record>& Records() const { return m_Records; }

private:
    SubclassCallback& m_Owner;
    std::vector<Record> m_Records;
};

} // namespace mozarina
