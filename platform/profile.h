#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mozarina {

// Reading and writing keys of an INI file, as the settings store
// needs them. All texts handed in and out are UTF-8.
//
// The file form: "[name]" starts a section, "key=value" is a key, a line
// whose first non-blank is ";" is a comment. Section and key names match
// without regard to case; the first of duplicate sections, and the first of
// duplicate keys in it, is the one read and written.
//
// The file is read as UTF-8 (a BOM is skipped) or, when it is not valid
// UTF-8, as code page 932, the Japanese encoding a settings file written by
// another program is most likely in.
// Only a file that really does not exist counts as missing; one that exists
// but cannot be read (no permission, a link that leads nowhere, a folder)
// reads as missing too but is never written over.

// The value of key in [section] of fileName, blanks around it dropped and
// one pair of matching quotes removed; defaultValue when the file, section
// or key is missing. At most size - 1 bytes of the file's own text (UTF-8 or
// code page 932 bytes) are read, never part of a character, and the value
// ends at a NUL; the result is UTF-8 and may therefore be longer than
// size - 1 for a code page 932 file.
std::string GetPrivateProfileStringA(std::string_view section, std::string_view key, std::string_view defaultValue,
    std::size_t size, std::string_view fileName);

// Writes key=value into [section] of fileName: replaces the key's line in
// place (keeping the spelling of names the file has), adds a missing key
// after the last line of its section and a missing section at the end of
// the file. Every other byte of the file stays as it was, in whatever
// encoding; the line written ends in CR LF and is in the file's encoding
// (code page 932 for such a file, "?" for what it cannot hold).
//
// The new file replaces the old in one rename, so a failure at any point
// (a full disk, a crash, a read-only file or folder, a file that cannot be
// read) leaves the old file as it was. Writers of the same file in other
// processes wait for each other, so that none loses another's lines. False
// on failure, and for texts with CR, LF or NUL, which would break the line
// structure.
bool WritePrivateProfileStringA(
    std::string_view section, std::string_view key, std::string_view value, std::string_view fileName);

struct ProfileString {
    std::string_view Section;
    std::string_view Key;
    std::string_view Value;
};

// Writes every entry, in order, as WritePrivateProfileStringA does, in one
// replacement of the file: a reader or a crash sees all of them or none.
// An entry whose texts would break the line structure is left out and makes
// the result false; the others are written all the same.
bool WritePrivateProfileStrings(std::span<const ProfileString> entries, std::string_view fileName);

// The values of every entry's key, as GetPrivateProfileStringA gives them
// one at a time (each entry's value is its default), from one reading of
// fileName: a writer replacing the file meanwhile gives all old values or
// all new ones. problem is what ProfileReadProblem says of that reading.
struct ProfileStrings {
    std::vector<std::string> Values; // one for each entry, in order
    std::string Problem;
};
ProfileStrings GetPrivateProfileStrings(
    std::span<const ProfileString> entries, std::size_t size, std::string_view fileName);

// Why fileName exists but cannot be read ("Permission denied", "dangling
// symbolic link", ...), or the empty string when it can be read or does not
// exist at all.
std::string ProfileReadProblem(std::string_view fileName);

} // namespace mozarina
