#pragma once

class QWidget;

namespace mozarina {

// Puts the window above every window that is not itself kept on top and
// shows it, place and size unchanged (the control window's timer does this
// every half second). On X11 the restacking request is sent at once: one made
// from a timer would otherwise wait in the connection's buffer until the
// next event from the server comes in.
void SetWindowTopmost(QWidget* window);

// Asks the window manager to leave a top-level window out of the taskbar
// and the pager. Call before the window is first shown; does nothing where
// the window system is not X11. Unlike Qt::Tool this does not make the
// window transient, which would let a window manager stack it above the
// program's other windows, the topmost control window included.
void HideFromTaskbar(QWidget* window);

// Asks the window manager for a close box only: a window that moves and
// closes but is never resized, minimised or maximised (Qt asks for resizing
// and resize handles on every framed window). A window manager may keep
// buttons of its own all the same: openbox keeps minimise on every normal
// window. Call before the window is first shown; does nothing where the
// window system is not X11.
void AskForCloseBoxOnly(QWidget* window);

// Whether the program talks to an X server, whose clipboard lives only as
// long as the program that owns it.
bool OnX11();
// Whether a clipboard manager runs (owns CLIPBOARD_MANAGER): Qt hands the
// clipboard over to it when the program ends.
bool ClipboardManagerRuns();

} // namespace mozarina
