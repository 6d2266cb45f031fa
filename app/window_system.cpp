#include "window_system.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef MOZARINA_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>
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

// Replaces a property of a top-level window, of 32-bit `values` followed
// by the atoms named `atoms`, and sends the request at once. `type` names
// the property's type. Does nothing where the window system is not X11.
void ReplaceProperty(QWidget* window, const char* property, const char* type, std::vector<std::uint32_t> values,
    std::initializer_list<const char*> atoms = {})
{
    xcb_connection_t* const connection = X11Connection();
    if (!connection || !window)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    for (const char* atom : atoms)
        values.push_back(Atom(connection, atom));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, Atom(connection, property), Atom(connection, type), 32,
        static_cast<std::uint32_t>(values.size()), values.data());
    xcb_flush(connection);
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
    // Qt keeps atoms of _NET_WM_STATE it does not manage when it maps the window.
    ReplaceProperty(window, "_NET_WM_STATE", "ATOM", {}, { "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER" });
#else
    (void)window;
#endif
}

void AskForCloseBoxOnly(QWidget* window)
{
#ifdef MOZARINA_HAVE_XCB
    // Motif's hints: flags, functions, decorations, input mode, status.
    constexpr std::uint32_t kFunctions = 1, kDecorations = 2;
    constexpr std::uint32_t kMove = 4, kClose = 32;
    constexpr std::uint32_t kBorder = 2, kTitle = 8, kMenu = 16;
    ReplaceProperty(window, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS",
        { kFunctions | kDecorations, kMove | kClose, kBorder | kTitle | kMenu, 0, 0 });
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
