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
        : m_owner(owner)
        , m_previous(std::move(previous))
    {
    }

    void SetLists(int afterCount, std::vector<UINT> after, int beforeCount, std::vector<UINT> before)
    {
        m_afterCount = afterCount;
        m_after = std::move(after);
        m_beforeCount = beforeCount;
        m_before = std::move(before);
    }
    void Retire()
    {
        m_owner = nullptr;
        m_afterCount = 0;
        m_beforeCount = 0;
    }
    bool Retired() const { return m_owner == nullptr; }
    const WNDPROC& Previous() const { return m_previous; }

    // The first procedure from `proc` down that is not a retired layer.
    static WNDPROC PastRetired(WNDPROC proc)
    {
        while (auto* below = dynamic_cast<HookEntry*>(proc.get())) {
            if (!below->Retired())
                break;
            WNDPROC next = below->m_previous;
            proc = std::move(next);
        }
        return proc;
    }

    LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        // A callback may unhook this layer or destroy its owner.
        const auto keep = shared_from_this();
        m_previous = PastRetired(m_previous);
        LRESULT result = 0;
        bool handled = false;
        if (m_owner && Listed(m_beforeCount, m_before, msg))
            m_owner->zSubclass_Proc(true, handled, result, hwnd, msg, wParam, lParam);
        if (handled)
            return result;
        result = CallWindowProcA(m_previous, hwnd, msg, wParam, lParam);
        if (m_owner && Listed(m_afterCount, m_after, msg))
            m_owner->zSubclass_Proc(false, handled, result, hwnd, msg, wParam, lParam);
        return result;
    }

private:
    SubclassCallback* m_owner;
    WNDPROC m_previous;
    int m_afterCount = 0;
    int m_beforeCount = 0;
    std::vector<UINT> m_after;
    std::vector<UINT> m_before;

    static bool Listed(int count, const std::vector<UINT>& list, UINT msg)
    {
        if (count == -1)
            return true;
        const auto end = list.begin() + std::clamp<std::ptrdiff_t>(count, 0, std::ptrdiff_t(list.size()));
        return std::find(list.begin(), end, msg) != end;
    }
};

ButtonHooks::ButtonHooks(SubclassCallback& owner)
    : m_owner(owner)
{
}

ButtonHooks::~ButtonHooks()
{
    for (const Record& record : std::vector<Record>(m_records))
        if (record.window != 0)
            DetachHook(record.window);
}

int ButtonHooks::FindHookSlot(HWND window, bool adding) const
{
    for (int i = int(m_records.size()) - 1; i >= 0; --i) {
        const HWND w = m_records[size_t(i)].window;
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
    auto entry = std::make_shared<HookEntry>(&m_owner, current);
    WNDPROC previous = SetWindowLongA(window, GWL_WNDPROC, entry);
    if (!previous)
        return -1;
    int slot = FindHookSlot(window, true);
    if (slot < 0) {
        m_records.emplace_back();
        slot = int(m_records.size()) - 1;
    }
    Record& record = m_records[size_t(slot)];
    record = Record {};
    record.window = window;
    record.entry = std::move(entry);
    record.previous = std::move(previous);
    return slot;
}

void ButtonHooks::AddHookMessage(HWND window, UINT message, unsigned when)
{
    const int slot = FindHookSlot(window, false);
    if (slot < 0)
        return;
    Record& record = m_records[size_t(slot)];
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
        add(record.afterCount, record.afterList);
    if (when & kHookBefore)
        add(record.beforeCount, record.beforeList);
    record.entry->SetLists(record.afterCount, record.afterList, record.beforeCount, record.beforeList);
}

void ButtonHooks::DetachHook(HWND window)
{
    const int slot = FindHookSlot(window, false);
    if (slot < 0)
        return;
    Record& record = m_records[size_t(slot)];
    std::shared_ptr<HookEntry> entry = std::move(record.entry);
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
