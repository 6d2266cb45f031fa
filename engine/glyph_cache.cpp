#include "glyph_cache.h"

#include "platform/face_names.h"
#include "platform/file_descriptor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mozarina {

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string HomeFolder() { return Environment("HOME"); }

std::string CacheFolder()
{
    std::string base = Environment("XDG_CACHE_HOME");
    if (base.empty() || base.front() != '/')
        base = HomeFolder() + "/.cache";
    return base + "/mozarina";
}

// FNV-1a, 64 bits.
std::uint64_t Hash(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull)
{
    for (const char c : bytes)
        hash = (hash ^ std::uint8_t(c)) * 1099511628211ull;
    return hash;
}

std::string HexOf(std::uint64_t value, int digits)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0 && value; --i, value >>= 4)
        out[static_cast<size_t>(i)] = kDigits[value & 15];
    return out;
}

std::string HexOfBytes(std::string_view bytes)
{
    if (bytes.empty())
        return "-";
    std::string out;
    for (const char c : bytes)
        out += HexOf(std::uint8_t(c), 2);
    return out;
}

// The candidates as a key line: the desktop program's table by name, any
// other list by a sum of its characters.
std::string CandidatesLine(const GlyphCandidates& candidates)
{
    static const GlyphCandidates table = CodeTableCandidates();
    if (candidates.EveryCode && candidates.Characters == table.Characters)
        return "candidates codes\n";
    std::uint64_t hash = Hash(candidates.EveryCode ? "every code" : "drawable");
    for (const std::string& c : candidates.Characters)
        hash = Hash(std::string_view(c.data(), c.size() + 1), hash);
    return "candidates " + std::to_string(candidates.Characters.size()) + ' ' + HexOf(hash, 16) + '\n';
}

std::string EntryName(const std::string& face, std::int32_t points, const GlyphCandidates& candidates)
{
    std::string name = MappedFace(face);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    const std::string line = CandidatesLine(candidates);
    const std::string list = line == "candidates codes\n" ? "" : '-' + HexOf(Hash(line), 16);
    return "glyphs-" + name + '-' + std::to_string(points) + "pt" + list + ".txt";
}

// The cache folder, when it is the user's own and nobody else may write in
// it (entries there are trusted as measures and replaced by name); else -1,
// and the cache is neither read nor written. `make` makes what is missing
// of it, private to the user.
int OpenCacheFolder(bool make)
{
    const std::string path = CacheFolder();
    if (make) {
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            ::mkdir(path.substr(0, slash).c_str(), 0700);
        ::mkdir(path.c_str(), 0700);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info { };
    if (fd >= 0 && (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A file's identity as a line: what stat gives, or "absent".
std::string Identity(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return path + " absent\n";
    return path + ' ' + std::to_string(static_cast<long long>(info.st_size)) + ' '
        + std::to_string(static_cast<long long>(info.st_ino)) + ' '
        + std::to_string(static_cast<long long>(info.st_mtim.tv_sec)) + '.'
        + std::to_string(static_cast<long long>(info.st_mtim.tv_nsec)) + '\n';
}

// fontconfig's configuration: what changes the face it picks.
std::string ConfigLines()
{
    const std::string home = HomeFolder();
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty())
        config = home + "/.config";
    std::string lines = "env " + Environment("FONTCONFIG_FILE") + ' ' + Environment("FONTCONFIG_PATH") + ' '
        + Environment("FONTCONFIG_SYSROOT") + '\n';
    for (const std::string& path : { std::string("/etc/fonts/fonts.conf"), std::string("/etc/fonts/conf.d"),
             Environment("FONTCONFIG_FILE"), config + "/fontconfig/fonts.conf", config + "/fontconfig/conf.d",
             home + "/.fonts.conf", home + "/.fonts.conf.d" })
        if (!path.empty())
            lines += "config " + Identity(path);
    return lines;
}

// fontconfig's usual font folders and the folders directly in them: a font
// added there changes a folder's modification time, and may be the one
// fontconfig would now pick for the face. Deeper folders are left out, to
// keep a start from the cache to a few stat calls.
std::string FontFolderLines()
{
    const std::string home = HomeFolder();
    std::string data = Environment("XDG_DATA_HOME");
    if (data.empty())
        data = home + "/.local/share";
    std::string lines;
    for (const std::string& folder :
        { std::string("/usr/share/fonts"), std::string("/usr/local/share/fonts"), data + "/fonts", home + "/.fonts" }) {
        lines += "fonts " + Identity(folder);
        std::vector<std::string> inside;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* item = ::readdir(dir)) {
                const std::string path = folder + '/' + item->d_name;
                struct stat info { };
                if (item->d_name[0] != '.'
                    && (item->d_type == DT_DIR
                        || (item->d_type == DT_UNKNOWN && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))))
                    inside.push_back(path);
            }
            ::closedir(dir);
        }
        std::sort(inside.begin(), inside.end());
        for (const std::string& path : inside)
            lines += "fonts " + Identity(path);
    }
    return lines;
}

// Everything but the font file, which is named in the entry.
std::string KeyLines(
    const std::string& face, std::int32_t points, const GlyphCandidates& candidates, const std::string& fontFile)
{
    return "mozarina glyph table " + std::to_string(kGlyphCacheVersion) + "\nqt " MOZARINA_QT_VERSION " "
        + Identity(MOZARINA_QT_LIBRARY) + "face " + MappedFace(face) + "\npoints " + std::to_string(points) + "\ndpi "
        + std::to_string(kDotsPerInch) + '\n' + CandidatesLine(candidates) + "file " + Identity(fontFile)
        + ConfigLines() + FontFolderLines();
}

// The file fontconfig gives for the face, resolved; empty when none.
std::string FontFile(const std::string& face)
{
    const std::string file = FontconfigMatch(MappedFace(face), FC_FILE);
    char resolved[PATH_MAX];
    if (file.empty() || !::realpath(file.c_str(), resolved))
        return std::string();
    return resolved;
}

std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    const char* const end = text.data() + text.size();
    for (const char* at = text.data(); at != end;) {
        if (*at == ' ' || *at == '\n') {
            ++at;
            continue;
        }
        const char* start = at;
        while (at != end && *at != ' ' && *at != '\n')
            ++at;
        words.emplace_back(start, static_cast<size_t>(at - start));
    }
    return words;
}

// Each byte's value as a hex digit; -1 for any other byte.
constexpr std::array<std::int8_t, 256> kHexDigit = [] {
    std::array<std::int8_t, 256> digits {};
    digits.fill(-1);
    for (int d = 0; d < 16; ++d)
        digits[static_cast<size_t>(d < 10 ? '0' + d : 'a' + d - 10)] = static_cast<std::int8_t>(d);
    return digits;
}();

std::optional<std::uint64_t> HexValue(std::string_view word, size_t digits)
{
    if (word.size() != digits)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : word) {
        const int d = kHexDigit[std::uint8_t(c)];
        if (d < 0)
            return std::nullopt;
        value = value << 4 | std::uint64_t(d);
    }
    return value;
}

// A word of hex digit pairs (or "-", nothing) into `bytes`; false when it
// is not one.
template <typename Bytes> bool DecodeBytes(std::string_view word, Bytes& bytes)
{
    bytes.clear();
    if (word == "-")
        return true;
    if (word.empty() || word.size() % 2)
        return false;
    bytes.resize(word.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = kHexDigit[std::uint8_t(word[2 * i])];
        const int low = kHexDigit[std::uint8_t(word[2 * i + 1])];
        if ((high | low) < 0)
            return false;
        bytes[i] = static_cast<typename Bytes::value_type>(high << 4 | low);
    }
    return true;
}

std::optional<std::int32_t> Whole(std::string_view word)
{
    if (word.empty() || word.size() > 9
        || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<std::int32_t>(std::stol(std::string(word)));
}

// The sections of an entry's body, each a word a glyph.
constexpr const char* kSections[] = { "glyphs", "means", "grains", "points", "texts", "faces", "forms" };
constexpr size_t kSectionCount = sizeof(kSections) / sizeof(kSections[0]);

// An entry larger than this is no entry of ours.
constexpr off_t kLargestEntry = off_t(64) << 20;

} // namespace

// FNV-1a over the entry above its last line, so that a damaged digit is
// noticed, not read as a brightness: four lanes of every fourth byte, which
// run side by side, then one over the lanes.
std::string GlyphEntrySumLine(std::string_view body)
{
    std::uint64_t lanes[4] = { Hash("0"), Hash("1"), Hash("2"), Hash("3") };
    size_t i = 0;
    for (; i + 4 <= body.size(); i += 4)
        for (size_t lane = 0; lane < 4; ++lane)
            lanes[lane] = (lanes[lane] ^ std::uint8_t(body[i + lane])) * 1099511628211ull;
    for (size_t lane = 0; i < body.size(); ++i, ++lane)
        lanes[lane] = (lanes[lane] ^ std::uint8_t(body[i])) * 1099511628211ull;
    std::uint64_t hash = Hash(std::to_string(body.size()));
    for (const std::uint64_t lane : lanes)
        hash = Hash(HexOf(lane, 16), hash);
    return "sum " + HexOf(hash, 16) + '\n';
}

namespace {

// The body of the entry `name` above its sum line, when it is a plain file
// of the user's own cache folder and its sum is right.
std::optional<std::string> ReadEntry(const std::string& name)
{
    const FileDescriptor folder(OpenCacheFolder(false));
    if (folder.Get() < 0)
        return std::nullopt;
    // Only a plain file of that name: never what a link there names, never
    // a FIFO or device, which could wait or never end.
    const FileDescriptor file(::openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info { };
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLargestEntry)
        return std::nullopt;
    std::string entry(static_cast<size_t>(info.st_size) + 1, '\0');
    size_t filled = 0;
    for (ssize_t n = 1; n > 0 && filled < entry.size(); filled += static_cast<size_t>(std::max<ssize_t>(n, 0)))
        n = ::read(file.Get(), entry.data() + filled, entry.size() - filled);
    entry.resize(filled);
    const size_t sumAt = entry.rfind("sum ");
    if (sumAt == std::string::npos || sumAt == 0
        || std::string_view(entry).substr(sumAt) != GlyphEntrySumLine(std::string_view(entry).substr(0, sumAt)))
        return std::nullopt;
    entry.resize(sumAt);
    return entry;
}

// `entry` with its sum line made as the entry `name`; a failure is silent.
void WriteEntry(const std::string& name, std::string entry)
{
    entry += GlyphEntrySumLine(entry);
    const FileDescriptor folder(OpenCacheFolder(true));
    if (folder.Get() < 0)
        return;
    // Written beside and renamed over the name itself, so that whatever was
    // there (a link, a FIFO, a file of someone else's making) is replaced,
    // never opened, and a reader sees the old entry or the new one whole.
    std::string temporary;
    int fd = -1;
    std::random_device random;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        temporary = "." + name + '.' + HexOf(random(), 8);
        fd = ::openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return;
    }
    const FileDescriptor out(fd);
    if (out.Get() < 0)
        return;
    size_t written = 0;
    for (ssize_t n = 1; n > 0 && written < entry.size(); written += static_cast<size_t>(std::max<ssize_t>(n, 0)))
        n = ::write(out.Get(), entry.data() + written, entry.size() - written);
    if (written != entry.size() || ::renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0)
        ::unlinkat(folder.Get(), temporary.c_str(), 0);
}

} // namespace

std::optional<GlyphSet> CachedGlyphs(
    const std::string& face, std::int32_t points, const GlyphCandidates& candidates, ToneMeasure measure)
{
    std::optional<std::string> read = ReadEntry(EntryName(face, points, candidates));
    if (!read)
        return std::nullopt;
    const std::string& entry = *read;
    // The key names the font file; it must still be the file it was.
    const size_t fileAt = entry.find("\nfile ");
    if (fileAt == std::string::npos)
        return std::nullopt;
    // The path may hold spaces: the size, inode and time after it do not.
    const size_t pathStart = fileAt + 6;
    size_t pathEnd = entry.find('\n', pathStart);
    for (int word = 0; word < 3 && pathEnd != std::string::npos && pathEnd > pathStart; ++word)
        pathEnd = entry.rfind(' ', pathEnd - 1);
    if (pathEnd == std::string::npos || pathEnd <= pathStart)
        return std::nullopt;
    const std::string key = KeyLines(face, points, candidates, entry.substr(pathStart, pathEnd - pathStart));
    if (entry.compare(0, key.size(), key) != 0)
        return std::nullopt;
    const std::vector<std::string_view> words = Words(std::string_view(entry).substr(key.size()));
    // "cell W H N FAMILY", a section of N words for each field, then "end".
    if (words.size() < 6 || words[0] != "cell" || words.back() != "end")
        return std::nullopt;
    GlyphSet set;
    const std::optional<std::int32_t> w = Whole(words[1]), h = Whole(words[2]), n = Whole(words[3]);
    if (!w || !h || !n || *w <= 0 || *h <= 0 || *n <= 0 || words.size() != 6 + kSectionCount * (size_t(*n) + 1)
        || !DecodeBytes(words[4], set.Family))
        return std::nullopt;
    set.CellW = *w;
    set.CellH = *h;
    set.GlyphTable.resize(static_cast<size_t>(*n));
    for (size_t section = 0; section < kSectionCount; ++section) {
        const size_t first = 5 + section * (size_t(*n) + 1);
        if (words[first] != kSections[section])
            return std::nullopt;
        for (size_t i = 0; i < set.GlyphTable.size(); ++i) {
            const std::string_view word = words[first + 1 + i];
            Glyph& g = set.GlyphTable[i];
            if (section < 4) {
                const std::optional<std::uint64_t> bits = HexValue(word, 8);
                if (!bits)
                    return std::nullopt;
                const float value = std::bit_cast<float>(static_cast<std::uint32_t>(*bits));
                (section == 0 ? g.White : section == 1 ? g.Mean : section == 2 ? g.Grain : g.Points) = value;
                continue;
            }
            const bool decoded = section == 4 ? DecodeBytes(word, g.Text)
                : section == 5                ? DecodeBytes(word, g.Face)
                                              : DecodeBytes(word, g.Form);
            if (!decoded || (section == 6 && !g.Form.empty() && g.Form.size() != size_t(*w) * size_t(*h)))
                return std::nullopt;
        }
    }
    set.Measure = measure;
    set.FindGlyphRange();
    set.BuildGrayLookup();
    return set;
}

void CacheGlyphs(const std::string& face, std::int32_t points, const GlyphSet& set, const GlyphCandidates& candidates)
{
    if (!set.Usable() || set.GlyphTable.empty())
        return;
    const std::string fontFile = FontFile(face);
    if (fontFile.empty())
        return;
    std::string entry = KeyLines(face, points, candidates, fontFile);
    entry += "cell " + std::to_string(set.CellW) + ' ' + std::to_string(set.CellH) + ' '
        + std::to_string(set.GlyphTable.size()) + ' ' + HexOfBytes(set.Family);
    for (size_t section = 0; section < kSectionCount; ++section) {
        entry += '\n';
        entry += kSections[section];
        for (size_t i = 0; i < set.GlyphTable.size(); ++i) {
            const Glyph& g = set.GlyphTable[i];
            entry += section >= 4 || i % 8 ? ' ' : '\n';
            switch (section) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const float value = section == 0 ? g.White : section == 1 ? g.Mean : section == 2 ? g.Grain : g.Points;
                entry += HexOf(std::bit_cast<std::uint32_t>(value), 8);
                break;
            }
            case 4:
                entry += HexOfBytes(g.Text);
                break;
            case 5:
                entry += HexOfBytes(g.Face);
                break;
            default:
                entry += HexOfBytes(std::string_view(reinterpret_cast<const char*>(g.Form.data()), g.Form.size()));
            }
        }
    }
    entry += "\nend\n";
    WriteEntry(EntryName(face, points, candidates), std::move(entry));
}

std::string MonospaceFamily()
{
    // What fontconfig's answer depends on, beside the configuration and the
    // font folders: its version and the language.
    const std::string key = "mozarina monospace " + std::to_string(kGlyphCacheVersion) + "\nfontconfig "
        + std::to_string(FcGetVersion()) + "\nlanguage " + Environment("FC_LANG") + ' ' + Environment("LC_ALL") + ' '
        + Environment("LC_CTYPE") + ' ' + Environment("LANG") + '\n' + ConfigLines() + FontFolderLines();
    const std::string name = "monospace.txt";
    if (const std::optional<std::string> entry = ReadEntry(name); entry && entry->starts_with(key)) {
        const std::vector<std::string_view> words = Words(std::string_view(*entry).substr(key.size()));
        std::string family;
        if (words.size() == 2 && words[0] == "family" && DecodeBytes(words[1], family) && !family.empty())
            return family;
    }
    std::string family = FontconfigMatch("monospace", FC_FAMILY);
    if (!family.empty())
        WriteEntry(name, key + "family " + HexOfBytes(family) + '\n');
    return family;
}

bool TakeCachedGlyphs(GlyphSet& set, std::int32_t points)
{
    std::optional<GlyphSet> cached = CachedGlyphs(kScanFace, points);
    if (cached)
        set = std::move(*cached);
    return cached.has_value();
}

} // namespace mozarina
