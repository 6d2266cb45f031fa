#include "profile.h"

#include "cp932.h"
#include "file_descriptor.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mozarina {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool IsAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b)
{
    if (IsAscii(a) && IsAscii(b)) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (AsciiLower(a[i]) != AsciiLower(b[i]))
                return false;
        return true;
    }
    return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
               .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive)
        == 0;
}

// A line that is not code page 932 either: ASCII stays (it carries the
// structure), every other character becomes U+FFFD.
std::string DecodeBrokenLine(std::string_view line)
{
    std::string out(line.size() * kReplacement.size(), '\0');
    char* to = out.data();
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x80) {
            *to++ = static_cast<char>(c);
            continue;
        }
        bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        if (lead && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x40)
            ++i;
        to = std::copy(kReplacement.begin(), kReplacement.end(), to);
    }
    out.resize(static_cast<size_t>(to - out.data()));
    return out;
}

// The file's bytes stay as they are; only the lines that are looked into
// are decoded. Every byte that shapes a line ("[", "=", ";", blanks, LF) is
// ASCII below 0x40 and so never the second byte of a code page 932
// character: offsets found in the raw bytes are offsets of the text.
// Only "]" can be such a byte, so section names are read from decoded text.
struct ProfileBytes {
    std::string_view Body; // after a BOM
    size_t BodyAt = 0;
    bool Cp932 = false;
};

bool IsCp932(std::string_view raw) { return !raw.starts_with(kBom) && !IsValidUtf8(raw); }

ProfileBytes Split(std::string_view raw, bool cp932)
{
    ProfileBytes file;
    file.BodyAt = raw.starts_with(kBom) ? kBom.size() : 0;
    file.Body = raw.substr(file.BodyAt);
    file.Cp932 = cp932;
    return file;
}

// One line as UTF-8; scratch holds it when it had to be converted.
std::string_view DecodeLine(std::string_view line, bool cp932, std::string& scratch)
{
    if (IsAscii(line))
        return line;
    if (cp932) {
        if (auto decoded = Cp932ToUtf8(line))
            scratch = std::move(*decoded);
        else
            scratch = DecodeBrokenLine(line);
        return scratch;
    }
    if (IsValidUtf8(line))
        return line;
    scratch = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).toStdString();
    return scratch;
}

// Where a key sits in the first section of its name, in byte offsets of the body.
struct Location {
    bool SectionFound = false;
    size_t InsertAt = 0; // just after the section's last content line
    bool InsertAfterBreak = true; // false when that line ends the file without a line break
    bool KeyFound = false;
    size_t KeyLineBegin = 0;
    size_t KeyLineEnd = 0; // after its line break
    std::string_view KeyPrefix; // the raw line up to the end of the key's name
    std::string Value; // UTF-8, trimmed, quotes still on
};

Location Find(const ProfileBytes& file, std::string_view section, std::string_view key)
{
    const std::string_view text = file.Body;
    Location at;
    bool inSection = false;
    std::string scratch;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t newline = text.find('\n', begin);
        size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string_view content = text.substr(begin, (newline == std::string_view::npos ? end : newline) - begin);
        std::string_view line = Trim(content);

        if (line.starts_with('[')) {
            std::string_view decoded = Trim(DecodeLine(content, file.Cp932, scratch));
            size_t close = decoded.find(']');
            if (close != std::string_view::npos) {
                if (inSection)
                    break; // only the first section of the name counts
                if (SameName(Trim(decoded.substr(1, close - 1)), section)) {
                    inSection = true;
                    at.SectionFound = true;
                    at.InsertAt = end;
                    at.InsertAfterBreak = newline != std::string_view::npos;
                }
                begin = end;
                continue;
            }
        }
        if (inSection && !line.empty() && !line.starts_with(';')) {
            at.InsertAt = end;
            at.InsertAfterBreak = newline != std::string_view::npos;
            size_t equals = content.find('=');
            if (!at.KeyFound && equals != std::string_view::npos) {
                std::string_view decoded = DecodeLine(content, file.Cp932, scratch);
                size_t decodedEquals = decoded.find('=');
                if (SameName(Trim(decoded.substr(0, decodedEquals)), key)) {
                    at.KeyFound = true;
                    at.KeyLineBegin = begin;
                    at.KeyLineEnd = end;
                    const auto leading = static_cast<size_t>(
                        std::find_if_not(content.begin(), content.end(), IsBlank) - content.begin());
                    size_t nameEnd = equals;
                    while (nameEnd > leading && IsBlank(content[nameEnd - 1]))
                        --nameEnd;
                    at.KeyPrefix = content.substr(0, nameEnd);
                    at.Value = std::string(Trim(decoded.substr(decodedEquals + 1)));
                }
            }
        }
        begin = end;
    }
    return at;
}

std::string_view Unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Bytes a character takes in code page 932: ASCII and half-width katakana
// one, the rest two.
size_t Cp932Width(char32_t cp) { return (cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F)) ? 1 : 2; }

// The longest prefix of utf8 that takes at most maxBytes in the file's own
// encoding, ending on a character boundary.
std::string_view CutToBytes(std::string_view utf8, size_t maxBytes, bool cp932)
{
    size_t used = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        length = std::min(length, utf8.size() - i);
        char32_t cp = c;
        if (length > 1) {
            cp = c & (0x7F >> length);
            for (size_t k = 1; k < length; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        size_t width = cp932 ? Cp932Width(cp) : length;
        if (used + width > maxBytes)
            break;
        used += width;
        i += length;
    }
    return utf8.substr(0, i);
}

std::string_view UpToNul(std::string_view s) { return s.substr(0, std::min(s.find('\0'), s.size())); }

bool BreaksLines(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The rename below would replace even a read-only file, so a file without
// write permission (for us, or for anyone: the read-only attribute, which
// binds even root) is refused here.
bool IsWritableFile(const QString& name)
{
    QFileInfo info(name);
    constexpr auto anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return info.isWritable() && (info.permissions() & anyWrite);
}

QString FileName(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

enum class ReadResult { Read, Missing, Failed };

struct FileRead {
    ReadResult Result = ReadResult::Failed;
    std::string Problem; // why a file that exists could not be read
};

// Opened directly: asking first whether the file exists can be answered
// "no" while another process renames its new file into place. Only "no
// such file" where nothing at all bears the name is missing; a link that
// leads nowhere is a file that cannot be read.
FileRead ReadFile(const QString& name, std::string& bytes)
{
    const QByteArray path = QFile::encodeName(name);
    // Non-blocking, so that a FIFO of that name cannot hang the program.
    FileDescriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) {
        const int error = errno;
        struct stat link { };
        if (error == ENOENT && ::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            return { ReadResult::Failed, "dangling symbolic link" };
        if (error == ENOENT)
            return { ReadResult::Missing, {} };
        return { ReadResult::Failed, std::strerror(error) };
    }
    struct stat info { };
    if (::fstat(file.Get(), &info) != 0)
        return { ReadResult::Failed, std::strerror(errno) };
    if (S_ISDIR(info.st_mode))
        return { ReadResult::Failed, std::strerror(EISDIR) };
    if (!S_ISREG(info.st_mode))
        return { ReadResult::Failed, "not a regular file" };

    bytes.clear();
    bytes.reserve(static_cast<size_t>(std::max<off_t>(info.st_size, 0)) + 1);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return { ReadResult::Failed, std::strerror(errno) };
        if (got == 0)
            return { ReadResult::Read, {} };
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

// Serialises the read, change and rename of savers in all processes: an
// advisory lock on a file beside the settings file. The holder removes the
// lock file before it lets go, so a waiter that then gets the lock checks
// that its file still bears the name, and otherwise tries again. Opened
// read-only, which is all flock needs, so that a lock left by another user
// or made read-only still serves; never through a link at its name.
class SaverLock {
public:
    explicit SaverLock(const QString& fileName)
        : m_Path(QFile::encodeName(fileName + QStringLiteral(".lock")))
    {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + seconds(5); // a stuck holder must not freeze the exit
        while (steady_clock::now() < deadline) {
            const int fd = ::open(m_Path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
            if (fd < 0) {
                m_Problem = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
                return;
            }
            struct stat held { };
            if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
                ::close(fd);
                m_Problem = "not a regular file";
                return;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                ::close(fd);
                if (error != EWOULDBLOCK && error != EINTR) {
                    m_Problem = std::strerror(error);
                    return;
                }
                std::this_thread::sleep_for(milliseconds(1));
                continue;
            }
            struct stat named { };
            if (::lstat(m_Path.constData(), &named) == 0 && held.st_dev == named.st_dev
                && held.st_ino == named.st_ino) {
                m_Fd = fd;
                return;
            }
            ::close(fd); // removed by the holder before us: try the new one
        }
        m_Problem = "held by another saver for 5 seconds";
    }
    ~SaverLock()
    {
        if (m_Fd < 0)
            return;
        ::unlink(m_Path.constData());
        ::close(m_Fd);
    }
    SaverLock(const SaverLock&) = delete;
    SaverLock& operator=(const SaverLock&) = delete;
    bool Held() const { return m_Fd >= 0; }
    // Said once the settings are saved without the lock: a save that cannot
    // take turns is still one whole rename, and better than none.
    void TellSavedWithout() const
    {
        if (!Held())
            std::fprintf(stderr, "mozarina: %s: cannot be used as a lock (%s); the settings are saved without it\n",
                m_Path.constData(), m_Problem.c_str());
    }

private:
    QByteArray m_Path;
    int m_Fd = -1;
    std::string m_Problem; // why no lock is held
};

// The line of one entry in the file's own encoding.
std::string Encoded(std::string_view utf8, bool cp932) { return cp932 ? Utf8ToCp932(utf8) : std::string(utf8); }

// raw with the entry's line replaced or added, in the encoding the file was
// read in; every other byte as it was.
std::string WithEntry(std::string_view raw, bool cp932, const ProfileString& entry)
{
    const ProfileBytes file = Split(raw, cp932);
    const Location at = Find(file, entry.Section, entry.Key);
    const std::string key = Encoded(entry.Key, cp932);
    const std::string value = Encoded(entry.Value, cp932);
    const size_t base = file.BodyAt;

    std::string out;
    out.reserve(raw.size() + key.size() + value.size() + entry.Section.size() + 8);
    if (at.KeyFound) {
        out.append(raw.substr(0, base + at.KeyLineBegin));
        out.append(at.KeyPrefix).append("=").append(value).append(kLineEnd);
        out.append(raw.substr(base + at.KeyLineEnd));
    } else if (at.SectionFound) {
        out.append(raw.substr(0, base + at.InsertAt));
        if (!at.InsertAfterBreak)
            out.append(kLineEnd);
        out.append(key).append("=").append(value).append(kLineEnd);
        out.append(raw.substr(base + at.InsertAt));
    } else {
        out.append(raw);
        if (!file.Body.empty() && !file.Body.ends_with('\n'))
            out.append(kLineEnd);
        out.append("[").append(Encoded(entry.Section, cp932)).append("]").append(kLineEnd);
        out.append(key).append("=").append(value).append(kLineEnd);
    }
    return out;
}

} // namespace

std::string GetPrivateProfileStringA(std::string_view section, std::string_view key, std::string_view defaultValue,
    std::size_t size, std::string_view fileName)
{
    const ProfileString entry { section, key, defaultValue };
    return GetPrivateProfileStrings(std::span(&entry, 1), size, fileName).Values.front();
}

ProfileStrings GetPrivateProfileStrings(
    std::span<const ProfileString> entries, std::size_t size, std::string_view fileName)
{
    ProfileStrings read;
    std::string raw;
    const FileRead file = ReadFile(FileName(UpToNul(fileName)), raw);
    read.Problem = file.Problem;
    const ProfileBytes bytes = Split(raw, IsCp932(raw));
    for (const ProfileString& entry : entries) {
        std::string& value = read.Values.emplace_back();
        if (size == 0)
            continue;
        const Location at
            = file.Result == ReadResult::Read ? Find(bytes, UpToNul(entry.Section), UpToNul(entry.Key)) : Location {};
        value = at.KeyFound ? UpToNul(CutToBytes(Unquote(at.Value), size - 1, bytes.Cp932))
                            : UpToNul(CutToBytes(Trim(entry.Value), size - 1, false));
    }
    return read;
}

bool WritePrivateProfileStringA(
    std::string_view section, std::string_view key, std::string_view value, std::string_view fileName)
{
    const ProfileString entry { section, key, value };
    return WritePrivateProfileStrings(std::span(&entry, 1), fileName);
}

bool WritePrivateProfileStrings(std::span<const ProfileString> entries, std::string_view fileName)
{
    bool allWhole = true;
    for (const ProfileString& entry : entries)
        allWhole = allWhole && !BreaksLines(entry.Section) && !BreaksLines(entry.Key) && !BreaksLines(entry.Value);
    if (fileName.empty() || BreaksLines(fileName))
        return false;
    const QString name = FileName(fileName);

    const SaverLock lock(name);
    std::string raw;
    const ReadResult read = ReadFile(name, raw).Result;
    if (read == ReadResult::Failed)
        return false; // never replace what could not be read
    if (read == ReadResult::Read && !IsWritableFile(name))
        return false;

    // The encoding as the file was read: the lines written keep it.
    const bool cp932 = IsCp932(raw);
    std::string out = raw;
    for (const ProfileString& entry : entries)
        if (!BreaksLines(entry.Section) && !BreaksLines(entry.Key) && !BreaksLines(entry.Value))
            out = WithEntry(out, cp932, entry);
    if (out == raw)
        return allWhole; // nothing to change, or nothing that could be written

    // A temporary file beside the old one, flushed to disk, then renamed
    // over it: a failure on the way leaves the old file whole.
    // Unbuffered, so that a failing write (a full disk) is seen here: a
    // buffered one fails only in commit's flush, and commit renames all the
    // same, leaving a truncated file.
    QSaveFile save(name);
    if (!save.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (save.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size())
        || save.error() != QFileDevice::NoError) {
        save.cancelWriting();
        return false;
    }
    if (!save.commit())
        return false;
    lock.TellSavedWithout();
    return allWhole;
}

std::string ProfileReadProblem(std::string_view fileName)
{
    std::string bytes;
    return ReadFile(FileName(UpToNul(fileName)), bytes).Problem;
}

} // namespace mozarina
