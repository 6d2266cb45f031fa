/*
 * Makes command-line bytes fit to print, cuts names out of paths, and finds out whether two names
 * open the same thing. Shown and AsText both walk their input with DecodeUtf8 and take a decoded
 * length of 0 as one stray byte, so the walk moves on even through bytes that are not UTF-8.
 * ClashOfNames first gathers the identities of the pictures, then holds the places to be written
 * against that list, and returns the first clash as a finished message. It asks the system only
 * for file status and opens nothing itself.
 */
#include "names.h"

#include "cli/destination.h"
#include "cli/options.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace mozarina {

namespace {

// Unicode's format characters (category Cf, Unicode 14), first and last
// of each run.
constexpr std::pair<char32_t, char32_t> kFormatCharacters[] = {
    { 0x00AD, 0x00AD },
    { 0x0600, 0x0605 },
    { 0x061C, 0x061C },
    { 0x06DD, 0x06DD },
    { 0x070F, 0x070F },
    { 0x0890, 0x0891 },
    { 0x08E2, 0x08E2 },
    { 0x180E, 0x180E },
    { 0x200B, 0x200F },
    { 0x202A, 0x202E },
    { 0x2060, 0x2064 },
    { 0x2066, 0x206F },
    { 0xFEFF, 0xFEFF },
    { 0xFFF9, 0xFFFB },
    { 0x110BD, 0x110BD },
    { 0x110CD, 0x110CD },
    { 0x13430, 0x13438 },
    { 0x1BCA0, 0x1BCA3 },
    { 0x1D173, 0x1D17A },
    { 0xE0001, 0xE0001 },
    { 0xE0020, 0xE007F },
};

} // namespace

bool IsControlOrFormat(char32_t c)
{
    // The line and paragraph separators U+2028 and U+2029 are neither controls nor of category Cf,
    // so the table lacks them and they are named here.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029)
        return true;
    // The table must stay sorted and free of overlaps: the search finds the first run starting
    // after c, so only the run before it can hold c. U+200D stops at 0x202A and is tested against
    // 0x200B..0x200F, which holds it; U+2010 gets the same run and falls outside.
    const auto run = std::upper_bound(std::begin(kFormatCharacters), std::end(kFormatCharacters), c,
        [](char32_t point, const std::pair<char32_t, char32_t>& r) { return point < r.first; });
    return run != std::begin(kFormatCharacters) && c <= std::prev(run)->second;
}

std::string AsText(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Decoded d = DecodeUtf8(bytes);
        // A length of 0 still consumes one byte, or the loop would never end; that byte becomes
        // the three bytes of U+FFFD.
        const size_t length = d.Length == 0 ? 1 : d.Length;
        text += d.Length == 0 ? std::string_view("\xEF\xBF\xBD") : bytes.substr(0, length);
        bytes.remove_prefix(length);
    }
    return text;
}

std::string Shown(std::string_view name)
{
    std::string shown;
    shown.reserve(name.size());
    char escape[12];
    for (size_t i = 0; i < name.size();) {
        const Decoded d = DecodeUtf8(name.substr(i));
        if (d.Length == 0 || (d.Point < 0x80 && IsControlOrFormat(d.Point))) {
            // The cast to unsigned char keeps a byte such as 0xFF from being sign-extended to
            // 0xFFFFFFFF where char is signed.
            std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(static_cast<unsigned char>(name[i])));
            shown += escape;
            ++i;
        } else if (IsControlOrFormat(d.Point)) {
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(d.Point));
            shown += escape;
            i += d.Length;
        } else {
            shown += name.substr(i, d.Length);
            i += d.Length;
        }
    }
    return shown;
}

std::string_view FileName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view BaseName(std::string_view path)
{
    const std::string_view name = FileName(path);
    // Without a dot rfind gives npos, the largest size_t, which min turns into the whole length.
    return name.substr(0, std::min(name.rfind('.'), name.size()));
}

namespace {

// What a name opens: its device and inode after links.
struct Identity {
    dev_t Device = 0;
    ino_t Inode = 0;
    mode_t Mode = 0;
    bool operator==(const Identity& other) const { return Device == other.Device && Inode == other.Inode; }
};

std::optional<Identity> IdentityOf(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return Identity { st.st_dev, st.st_ino, st.st_mode };
}

std::optional<Identity> IdentityOf(const std::string& name)
{
    if (name == "-")
        return IdentityOf(STDIN_FILENO);
    struct stat st { };
    if (::stat(name.c_str(), &st) != 0)
        return std::nullopt;
    return Identity { st.st_dev, st.st_ino, st.st_mode };
}

} // namespace

std::string Subject(const std::string& picture) { return picture == "-" ? "standard input" : Shown(picture); }

std::optional<std::string> ClashOfNames(const Options& options, const std::vector<std::string>& folderTargets)
{
    std::vector<std::pair<Identity, const std::string*>> inputs;
    for (const std::string& picture : options.pictures) {
        const std::optional<Identity> id = IdentityOf(picture);
        if (!id)
            continue; // its own failure is told when it is opened
        // A file may be named twice, each name reading it whole; a stream
        // gives each byte to one reader only.
        if (!S_ISREG(id->Mode) && !S_ISDIR(id->Mode) && !S_ISBLK(id->Mode)) {
            // The list holds only earlier inputs at this point, so a picture is not compared with
            // itself.
            for (const auto& [other, name] : inputs)
                if (other == *id)
                    return Subject(*name) + " and " + Subject(picture) + " are one stream, which can be read only once";
        }
        inputs.emplace_back(*id, &picture);
    }
    auto isInput = [&](const std::optional<Identity>& id) {
        // What has no identity, such as an output file not made yet, cannot be an input.
        return id && std::any_of(inputs.begin(), inputs.end(), [&](const auto& input) { return input.first == *id; });
    };
    for (const std::string& target : folderTargets)
        if (isInput(IdentityOf(target)))
            return Shown(target) + ": is also an input";
    if (!options.Output.empty()) {
        // A descriptor named is standard output or another the shell
        // opened: like standard output, one only when it is a file.
        const int fd = DescriptorNamed(options.Output);
        const std::optional<Identity> id = fd >= 0 ? IdentityOf(fd) : IdentityOf(options.Output);
        // ParseOptions turns an output of "-" into an empty one, so IdentityOf does not get to
        // take it for standard input here.
        if (isInput(id) && (fd < 0 || S_ISREG(id->Mode)))
            return Shown(options.Output) + ": is also an input";
    } else if (options.OutputDir.empty()) {
        // A terminal may well be both; a file is written over.
        const std::optional<Identity> id = IdentityOf(STDOUT_FILENO);
        if (isInput(id) && S_ISREG(id->Mode))
            return "standard output: is also an input";
    }
    return std::nullopt;
}

} // namespace mozarina
