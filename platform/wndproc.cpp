#include "wndproc.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <unordered_map>

namespace mozarina::win {

namespace {

class DefaultProcedure final : public WindowProcedure {
public:
    LRESULT Handle(HWND, UINT, WPARAM, LPARAM) override { return 0; }
};

class WindowRecord;

struct Registry {
    // The records belong to their widgets (as child objects), so nothing
    // is left to delete here when the process ends.
    std::unordered_map<HWND, WindowRecord*> ByHandle;
    std::unordered_map<const QWidget*, HWND> ByWidget;
    HWND Next = 0x00010010;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// Forgets a window, if `record` still stands for it.
void Forget(HWND hwnd, const WindowRecord* record)
{
    auto& registry = TheRegistry();
    auto it = registry.ByHandle.find(hwnd);
    if (it == registry.ByHandle.end() || (record && it->second != record))
        return;
    std::erase_if(registry.ByWidget, [hwnd](const auto& entry) { return entry.second == hwnd; });
    registry.ByHandle.erase(it);
}

// One registered widget: its procedure chain and the translation of its Qt
// events into messages.
class WindowRecord final : public QObject {
public:
    WindowRecord(HWND hwnd, QWidget* widget)
        : QObject(widget)
        , m_Hwnd(hwnd)
        , m_Widget(widget)
        , m_Proc(DefaultWindowProc())
    {
        widget->installEventFilter(this);
    }
    ~WindowRecord() override { Forget(m_Hwnd, this); }

    QWidget* Widget() const { return m_Widget.data(); }
    const WNDPROC& Proc() const { return m_Proc; }
    void SetProc(WNDPROC proc) { m_Proc = std::move(proc); }
    void TrackLeave() { m_LeaveRequested = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_Widget)
            return false;
        switch (event->type()) {
        case QEvent::Leave:
            if (m_LeaveRequested) {
                m_LeaveRequested = false;
                SendMessageA(m_Hwnd, WM_MOUSELEAVE, 0, 0);
            }
            break;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate: {
            const WPARAM state = event->type() == QEvent::WindowActivate ? WA_ACTIVE : WA_INACTIVE;
            // A handler may destroy the window and this record with it; the
            // second message then finds no window and goes nowhere.
            const HWND hwnd = m_Hwnd;
            // The frame hears of it first, then the client: a hook that
            // listens to either sees the same order whichever it chose.
            SendMessageA(hwnd, WM_NCACTIVATE, state, 0);
            SendMessageA(hwnd, WM_ACTIVATE, state, 0);
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    HWND m_Hwnd;
    QPointer<QWidget> m_Widget;
    WNDPROC m_Proc;
    bool m_LeaveRequested = false;
};

WindowRecord* Find(HWND hwnd)
{
    auto& registry = TheRegistry();
    auto it = registry.ByHandle.find(hwnd);
    if (it == registry.ByHandle.end() || !it->second->Widget())
        return nullptr;
    return it->second;
}

} // namespace

WNDPROC DefaultWindowProc()
{
    static const WNDPROC proc = std::make_shared<DefaultProcedure>();
    return proc;
}

HWND HandleOf(QWidget* widget)
{
    if (!widget)
        return 0;
    auto& registry = TheRegistry();
    if (auto it = registry.ByWidget.find(widget); it != registry.ByWidget.end())
        return it->second;
    HWND hwnd = registry.Next;
    // Skip 0 and any handle still in use after the counter wraps.
    do {
        registry.Next += 4;
    } while (registry.Next == 0 || registry.ByHandle.contains(registry.Next));
    registry.ByHandle.emplace(hwnd, new WindowRecord(hwnd, widget));
    registry.ByWidget.emplace(widget, hwnd);
    QObject::connect(widget, &QObject::destroyed, [hwnd] { Forget(hwnd, nullptr); });
    return hwnd;
}

QWidget* WidgetOf(HWND hwnd)
{
    WindowRecord* record = Find(hwnd);
    return record ? record->Widget() : nullptr;
}

WNDPROC GetWindowProc(HWND hwnd)
{
    WindowRecord* record = Find(hwnd);
    return record ? record->Proc() : nullptr;
}

WNDPROC SetWindowLongA(HWND hwnd, int index, WNDPROC proc)
{
    WindowRecord* record = Find(hwnd);
    if (!record || index != GWL_WNDPROC || !proc)
        return nullptr;
    WNDPROC previous = record->Proc();
    record->SetProc(std::move(proc));
    return previous;
}

LRESULT CallWindowProcA(const WNDPROC& proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!proc)
        return 0;
    // The procedure may be replaced or released while it runs.
    WNDPROC keep = proc;
    return keep->Handle(hwnd, msg, wParam, lParam);
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = GetWindowProc(hwnd);
    return CallWindowProcA(proc, hwnd, msg, wParam, lParam);
}

bool TrackMouseEvent(const TRACKMOUSEEVENT& request)
{
    if (request.cbSize != kTrackMouseEventSize)
        return false;
    WindowRecord* record = Find(request.hwndTrack);
    if (!record)
        return false;
    if (request.dwFlags & TME_LEAVE)
        record->TrackLeave();
    return true;
}

bool ClientToScreen(HWND hwnd, QPoint& point)
{
    QWidget* widget = WidgetOf(hwnd);
    if (!widget)
        return false;
    point = widget->mapToGlobal(point);
    return true;
}

bool SetCursorPos(int x, int y)
{
    if (!QGuiApplication::primaryScreen())
        return false;
    QCursor::setPos(x, y);
    return true;
}

} // namespace mozarina::win
