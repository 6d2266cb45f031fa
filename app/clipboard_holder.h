#pragma once

#include <QString>

namespace mozarina {

// The program's private mode: `mozarina --hold-clipboard`, with no window,
// keeps the art on the clipboard after the program has ended.
inline constexpr char kHoldClipboardArgument[] = "--hold-clipboard";

// For the end of the program, while its application object still lives.
// On an X server the clipboard's text goes with the program that owns it;
// where a clipboard manager runs, Qt hands the text over to it, and where
// none does, this starts the program again as the holder with the text the
// program owns, and returns at once. Nothing is done when the program does
// not own the clipboard (nothing copied, or something else copied since).
void HandClipboardToHolder();

// The holder: reads the text from standard input, puts it on the
// clipboard and ends once something else is copied, after 24 hours, or
// when the X server goes. 0 when it held the text; 1 when it could not.
int RunClipboardHolder(int argc, char** argv);

} // namespace mozarina
