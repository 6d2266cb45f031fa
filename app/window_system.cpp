#include "window_system.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef MOZARINA_HAVE_XCB
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#endif

namespace mozarina {

#ifdef MOZARINA_HAVE_XCB
namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Qt's connection to the X server; nullptr on any other platform.
xcb_connection_t* X11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Qt's connection to the X server and a top-level window's id: false on
// any other platform.
bool X11Window(QWidget* window, xcb_connection_t*& connection, xcb_window_t& id)
{
    connection = X11Connection();
    if (!connection || !window)
        return false;
    id = static_cast<xcb_window_t>(window->winId());
    return true;
}

} // namespace
#endif

void SetWindowTopmost(QWidget* window)
{
    if (!window)
        return;
    if (!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (!window->isVisible())
        window->show();
    window->raise();
#ifdef MOZARINA_HAVE_XCB
    if (xcb_connection_t* connection = X11Connection())
        xcb_flush(connection);
#endif
}

void HideFromTaskbar(QWidget* window)
{
#ifdef MOZARINA_HAVE_XCB
    xcb_connection_t* connection = nullptr;
    xcb_window_t id = 0;
    if (!X11Window(window, connection, id))
        return;
    // Qt keeps atoms of _NET_WM_STATE it does not manage when it maps the window.
    const std::array<xcb_atom_t, 2> states { Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
        Atom(connection, "_NET_WM_STATE_SKIP_PAGER") };
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, Atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_flush(connection);
#else
    (void)window;
#endif
}

void AskForCloseBoxOnly(QWidget* window)
{
#ifdef MOZARINA_HAVE_XCB
    xcb_connection_t* connection = nullptr;
    xcb_window_t id = 0;
    if (!X11Window(window, connection, id))
        return;
    // Motif's hints: flags, functions, decorations, input mode, status.
    constexpr std::uint32_t kFunctions = 1, kDecorations = 2;
    constexpr std::uint32_t kMove = 4, kClose = 32;
    constexpr std::uint32_t kBorder = 2, kTitle = 8, kMenu = 16;
    const std::array<std::uint32_t, 5> hints { kFunctions | kDecorations, kMove | kClose, kBorder | kTitle | kMenu, 0,
        0 };
    const xcb_atom_t motif = Atom(connection, "_MOTIF_WM_HINTS");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, motif, motif, 32,
        static_cast<std::uint32_t>(hints.size()), hints.data());
    xcb_flush(connection);
#else
    (void)window;
#endif
}

bool OnX11()
{
#ifdef MOZARINA_HAVE_XCB
    return X11Connection() != nullptr;
#else
    return false;
#endif
}

bool ClipboardManagerRuns()
{
#ifdef MOZARINA_HAVE_XCB
    xcb_connection_t* const connection = X11Connection();
    if (!connection)
        return false;
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, Atom(connection, "CLIPBOARD_MANAGER")), nullptr);
    const bool runs = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return runs;
#else
    return false;
#endif
}

} // namespace mozarina
