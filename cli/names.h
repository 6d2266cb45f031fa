#pragma once

#include "platform/cp932.h" // DecodeUtf8

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mozarina {

// Names on the command line are bytes, used as given: a name that is not
// UTF-8 still opens, and is shown with its odd bytes escaped.

// `name` as a message shows it: bytes that are not UTF-8 as \xHH and
// control and format characters (ESC, bidirectional marks and the like)
// as \xHH or \uHHHH, so that no name can move or colour the terminal.
std::string Shown(std::string_view name);

// `bytes` as UTF-8 text: each byte that is not of a UTF-8 character
// replaced by U+FFFD, a byte order mark at the start dropped.
std::string AsText(std::string_view bytes);

// The last part of a path ("b.png" of "a/b.png"), and that without its last
// extension ("b" of "b.tar.png"; ".png" keeps nothing).
std::string_view FileName(std::string_view path);
std::string_view BaseName(std::string_view path);

// Whether a character is a control (C0, DEL, C1) or format character
// (Unicode category Cf, the soft hyphen and byte order mark among them).
bool IsControlOrFormat(char32_t c);

struct Options;

// Why the run's names cannot be used, checked before anything is read or
// written: two names of one stream (which only one of them could read),
// or an output (-o, a name under -O in `folderTargets`, or standard output
// when it is a regular file) that is, after links, one of the inputs.
std::optional<std::string> ClashOfNames(const Options& options, const std::vector<std::string>& folderTargets);

// A picture's name in messages: "standard input" for "-".
std::string Subject(const std::string& picture);

} // namespace mozarina
