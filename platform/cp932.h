#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mozarina {

// The one rule that turns a single character code into text, used both when
// glyphs are measured and when art is written: 32..126 are themselves,
// 0xA1..0xDF are the half-width katakana U+FF61..U+FF9F, every other byte
// (control codes, DEL, lead bytes of double-byte characters, unassigned
// bytes) is the empty string. The result is UTF-8.
std::string CodeToString(int code);

// Whole texts between UTF-8 and code page 932. Conversion to code page 932
// replaces what it cannot represent by "?"; conversion from it fails on bytes
// that are not valid code page 932.
std::string Utf8ToCp932(std::string_view utf8);
std::optional<std::string> Cp932ToUtf8(std::string_view cp932);

// Whether every character of a UTF-8 text has a code in code page 932.
bool EncodesInCp932(std::string_view utf8);

// The Unicode character at the start of `text` and its length in bytes;
// length 0 where the text does not start with a well-formed UTF-8
// character (overlong forms, surrogates and points past U+10FFFF are not).
struct Decoded {
    char32_t Point = 0;
    size_t Length = 0;
};
Decoded DecodeUtf8(std::string_view text);

// Whether the whole text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

} // namespace mozarina
