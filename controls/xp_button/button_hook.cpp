#include "button_hook.h"

#include <algorithm>

namespace mozarina {

using namespace win;

// The layer a hook puts in a window's procedure chain. A layer that is
// unhooked while a later one still calls it as its previous procedure
// cannot be taken out of the chain from here; it is retired instead: it
// forgets its owner, hands every message straight on, and is skipped over
// by the layers above it from then on.
class HookEntry final : public WindowProcedure, public std::enable_shared_from_this<HookEntry> {
public:
    HookEntry(SubclassCallback* owner, WNDPROC previous)
        : m_Owner(owner)
        , m_Previous(std::move(previous))
    {
    }

    void SetLists(int afterCount, std::vector<UINT> after, int beforeCount, std::vector<UINT> before)
    {
        m_AfterCount = afterCount;
        m_After = std::move(after);
        m_BeforeCount = beforeCount;
        m_Before = std::move(before);
    }
    void Retire()
    {
        m_Owner = nullptr;
        m_AfterCount = 0;
        m_BeforeCount = 0;
    }
    bool Retired() const { return m_Owner == nullptr; }
    const WNDPROC& Previous() const { return m_Previous; }

    // The first procedure from `proc` down that is not a retired layer.
    static WNDPROC PastRetired(WNDPROC proc)
    {
        while (auto* below = dynamic_cast<HookEntry*>(proc.get())) {
            if (!below->Retired())
                break;
            WNDPROC next = below->m_Previous;
            proc = std::move(next);
        }
        return proc;
    }

    LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        // A callback may unhook this layer or destroy its owner.
        const auto keep = shared_from_this();
        m_Previous = PastRetired(m_Previous);
        LRESULT result = 0;
        bool handled = false;
        if (m_Owner && Listed(m_BeforeCount, m_Before, msg))
            m_Owner->zSubclass_Proc(true, handled, result, hwnd, msg, wParam, lParam);
        if (handled)
            return result;
        result = CallWindowProcA(m_Previous, hwnd, msg, wParam, lParam);
        if (m_Owner && Listed(m_AfterCount, m_After, msg))
            m_Owner->zSubclass_Proc(false, handled, result, hwnd, msg, wParam, lParam);
        return result;
    }

private:
    SubclassCallback* m_Owner;
    WNDPROC m_Previous;
    int m_AfterCount = 0;
    int m_BeforeCount = 0;
    std::vector<UINT> m_After;
    std::vector<UINT> m_Before;

    static bool Listed(int count, const std::vector<UINT>& list, UINT msg)
    {
        if (count == -1)
            return true;
        const auto end = list.begin() + std::clamp<std::ptrdiff_t>(count, 0, std::ptrdiff_t(list.size()));
        return std::find(list.begin(), end, msg) != end;
    }
};

ButtonHooks::ButtonHooks(SubclassCallback& owner)
    : m_Owner(owner)
{
}

ButtonHooks::~ButtonHooks()
{
    for (const Record& record : std::vector<Record>(m_Records))
        if (record.Window != 0)
            DetachHook(record.Window);
}

int ButtonHooks::FindHookSlot(HWND window, bool adding) const
{
    for (int i = int(m_Records.size()) - 1; i >= 0; --i) {
        const HWND w = m_Records[size_t(i)].Window;
        if (adding ? w == 0 : (w != 0 && w == window))
            return i;
    }
    return -1;
}

int ButtonHooks::AttachHook(HWND window)
{
    WNDPROC current = GetWindowProc(window);
    if (window == 0 || !current)
        return -1;
    auto entry = std::make_shared<HookEntry>(&m_Owner, current);
    WNDPROC previous = SetWindowLongA(window, GWL_WNDPROC, entry);
    if (!previous)
        return -1;
    int slot = FindHookSlot(window, true);
    if (slot < 0) {
        m_Records.emplace_back();
        slot = int(m_Records.size()) - 1;
    }
    Record& record = m_Records[size_t(slot)];
    record = Record {};
    record.Window = window;
    record.Entry = std::move(entry);
    record.Previous = std::move(previous);
    return slot;
}

void ButtonHooks::AddHookMessage(HWND window, UINT message, unsigned when)
{
    const int slot = FindHookSlot(window, false);
    if (slot < 0)
        return;
    Record& record = m_Records[size_t(slot)];
    auto add = [message](int& count, std::vector<UINT>& list) {
        if (message == kAllMessages) {
            count = -1;
            return;
        }
        // A list that takes every message stays so.
        if (count == -1)
            return;
        for (UINT& m : list) {
            if (m == 0) {
                m = message;
                return;
            }
            if (m == message)
                return;
        }
        list.push_back(message);
        ++count;
    };
    if (when & kHookAfter)
        add(record.AfterCount, record.AfterList);
    if (when & kHookBefore)
        add(record.BeforeCount, record.BeforeList);
    record.Entry->SetLists(record.AfterCount, record.AfterList, record.BeforeCount, record.BeforeList);
}

void ButtonHooks::DetachHook(HWND window)
{
    const int slot = FindHookSlot(window, false);
    if (slot < 0)
        return;
    Record& record = m_Records[size_t(slot)];
    std::shared_ptr<HookEntry> entry = std::move(record.Entry);
    record = Record {};
    entry->Retire();
    // Only the topmost layer can give the window back the procedure it
    // replaced; layers retired beneath it go with it.
    WNDPROC current = GetWindowProc(window);
    if (current != entry)
        return;
    SetWindowLongA(window, GWL_WNDPROC, HookEntry::PastRetired(entry->Previous()));
}

void ButtonHooks::TrackMouseLeave(HWND window)
{
    TRACKMOUSEEVENT request;
    request.cbSize = kTrackMouseEventSize;
    request.dwFlags = TME_LEAVE;
    request.hwndTrack = window;
    request.dwHoverTime = 0;
    TrackMouseEvent(request);
}

} // namespace mozarina
