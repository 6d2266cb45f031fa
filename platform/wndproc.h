#pragma once

// Window handles and window procedures over Qt widgets: a 32-bit handle
// names a widget, every registered widget has a chain of procedures, and
// the Qt events the controls need arrive as window messages through it.

#include <QPoint>
#include <cstdint>
#include <memory>

class QWidget;

namespace mozarina::win {

using HWND = std::uint32_t; // 0 = no window
using UINT = std::uint32_t;
using WPARAM = std::uint32_t;
using LPARAM = std::int32_t;
using LRESULT = std::int32_t;

inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;
inline constexpr int GWL_WNDPROC = -4;
inline constexpr std::uint32_t TME_LEAVE = 0x00000002;

constexpr std::uint16_t LOWORD(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFFu); }

// A window procedure. A procedure that replaces another keeps the one it
// replaced and hands messages on with CallWindowProcA.
class WindowProcedure {
public:
    virtual ~WindowProcedure() = default;
    virtual LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};
using WNDPROC = std::shared_ptr<WindowProcedure>;

// The procedure every window starts with: it handles nothing and returns 0.
WNDPROC DefaultWindowProc();

// The handle of `widget`, registered on first use and valid until the widget
// is destroyed; 0 for nullptr. Registering installs the message dispatch on
// the widget; nothing else is asked of it.
HWND HandleOf(QWidget* widget);
// The widget a handle names, or nullptr when it names none (any more).
QWidget* WidgetOf(HWND hwnd);

// The window's current procedure; nullptr for an unknown window.
WNDPROC GetWindowProc(HWND hwnd);
// With GWL_WNDPROC, makes `proc` the window's procedure and returns the one
// it replaces. Returns nullptr and changes nothing for an unknown window,
// another index or a null procedure.
WNDPROC SetWindowLongA(HWND hwnd, int index, WNDPROC proc);
// Hands a message to `proc`; 0 when there is none.
LRESULT CallWindowProcA(const WNDPROC& proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Delivers a message to the window's current procedure at once; 0 for an
// unknown window.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// NOLINTBEGIN(readability-identifier-naming): the window system's own field names
struct TRACKMOUSEEVENT {
    std::uint32_t cbSize = sizeof(TRACKMOUSEEVENT);
    std::uint32_t dwFlags = 0;
    HWND hwndTrack = 0;
    std::uint32_t dwHoverTime = 0;
};
// NOLINTEND(readability-identifier-naming)
inline constexpr std::uint32_t kTrackMouseEventSize = 16;
static_assert(sizeof(TRACKMOUSEEVENT) == kTrackMouseEventSize);

// With TME_LEAVE, the window gets one WM_MOUSELEAVE when the pointer next
// leaves it; asking again before that changes nothing. False when the
// record or the window is not valid.
bool TrackMouseEvent(const TRACKMOUSEEVENT& request);

// The screen position of a point in the window's client area.
bool ClientToScreen(HWND hwnd, QPoint& point);
bool SetCursorPos(int x, int y);

} // namespace mozarina::win
