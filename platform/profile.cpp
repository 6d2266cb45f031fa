#include "profile.h"

#include "cp932.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <optional>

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

// A file's text as UTF-8, and how to write it back.
struct ProfileText {
    std::string bom; // kept when the file had one
    std::string text; // UTF-8
    bool cp932 = false;
};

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

std::string DecodeCp932(std::string_view raw)
{
    if (auto whole = Cp932ToUtf8(raw))
        return *whole;
    // Garbage somewhere: decode line by line so that the readable lines survive.
    std::string out;
    out.reserve(raw.size() * 2);
    size_t begin = 0;
    while (begin < raw.size()) {
        size_t end = raw.find('\n', begin);
        end = end == std::string_view::npos ? raw.size() : end + 1;
        std::string_view line = raw.substr(begin, end - begin);
        if (auto decoded = Cp932ToUtf8(line))
            out += *decoded;
        else
            out += DecodeBrokenLine(line);
        begin = end;
    }
    return out;
}

ProfileText Decode(std::string raw)
{
    ProfileText result;
    std::string_view view(raw);
    if (view.starts_with(kBom)) {
        result.bom = kBom;
        view.remove_prefix(kBom.size());
        result.text = IsValidUtf8(view)
            ? std::string(view)
            : QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())).toStdString();
        return result;
    }
    if (IsValidUtf8(view)) {
        result.text = std::move(raw);
        return result;
    }
    result.cp932 = true;
    result.text = DecodeCp932(view);
    return result;
}

enum class ReadResult { Read, Missing, Failed };

ReadResult ReadFile(const QString& name, std::string& bytes)
{
    QFile file(name);
    if (!file.exists())
        return ReadResult::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return ReadResult::Failed;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return ReadResult::Failed;
    bytes.assign(data.constData(), static_cast<size_t>(data.size()));
    return ReadResult::Read;
}

// Where a key sits in the first section of its name, in byte offsets of the text.
struct Location {
    bool sectionFound = false;
    size_t insertAt = 0; // just after the section's last content line
    bool insertAfterBreak = true; // false when that line ends the file without a line break
    bool keyFound = false;
    size_t keyLineBegin = 0;
    size_t keyLineEnd = 0; // after its line break
    std::string_view keyPrefix; // the line up to the end of the key's name
    std::string_view value; // trimmed, quotes still on
};

Location Find(std::string_view text, std::string_view section, std::string_view key)
{
    Location at;
    bool inSection = false;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t newline = text.find('\n', begin);
        size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string_view content = text.substr(begin, (newline == std::string_view::npos ? end : newline) - begin);
        std::string_view line = Trim(content);

        if (line.starts_with('[')) {
            size_t close = line.find(']');
            if (close != std::string_view::npos) {
                if (inSection)
                    break; // only the first section of the name counts
                if (SameName(Trim(line.substr(1, close - 1)), section)) {
                    inSection = true;
                    at.sectionFound = true;
                    at.insertAt = end;
                    at.insertAfterBreak = newline != std::string_view::npos;
                }
                begin = end;
                continue;
            }
        }
        if (inSection && !line.empty() && !line.starts_with(';')) {
            at.insertAt = end;
            at.insertAfterBreak = newline != std::string_view::npos;
            size_t equals = content.find('=');
            if (!at.keyFound && equals != std::string_view::npos) {
                std::string_view name = Trim(content.substr(0, equals));
                if (SameName(name, key)) {
                    at.keyFound = true;
                    at.keyLineBegin = begin;
                    at.keyLineEnd = end;
                    size_t nameEnd = static_cast<size_t>(name.data() + name.size() - content.data());
                    at.keyPrefix = content.substr(0, nameEnd);
                    at.value = Trim(content.substr(equals + 1));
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

} // namespace

std::string GetPrivateProfileStringA(std::string_view section, std::string_view key, std::string_view defaultValue,
    std::size_t size, std::string_view fileName)
{
    if (size == 0)
        return {};
    std::string raw;
    std::optional<ProfileText> file;
    if (ReadFile(FileName(UpToNul(fileName)), raw) == ReadResult::Read)
        file = Decode(std::move(raw));

    if (file) {
        Location at = Find(file->text, UpToNul(section), UpToNul(key));
        if (at.keyFound)
            return std::string(UpToNul(CutToBytes(Unquote(at.value), size - 1, file->cp932)));
    }
    return std::string(UpToNul(CutToBytes(Trim(defaultValue), size - 1, false)));
}

bool WritePrivateProfileStringA(
    std::string_view section, std::string_view key, std::string_view value, std::string_view fileName)
{
    if (BreaksLines(section) || BreaksLines(key) || BreaksLines(value) || fileName.empty())
        return false;
    const QString name = FileName(fileName);

    std::string raw;
    ReadResult read = ReadFile(name, raw);
    if (read == ReadResult::Failed)
        return false; // never replace what could not be read
    if (read == ReadResult::Read && !IsWritableFile(name))
        return false;
    ProfileText file = Decode(raw);
    const std::string& text = file.text;

    Location at = Find(text, section, key);
    std::string out = file.bom;
    out.reserve(file.bom.size() + text.size() + key.size() + value.size() + section.size() + 8);
    if (at.keyFound) {
        out.append(text, 0, at.keyLineBegin);
        out.append(at.keyPrefix).append("=").append(value).append(kLineEnd);
        out.append(text, at.keyLineEnd);
    } else if (at.sectionFound) {
        out.append(text, 0, at.insertAt);
        if (!at.insertAfterBreak)
            out.append(kLineEnd);
        out.append(key).append("=").append(value).append(kLineEnd);
        out.append(text, at.insertAt);
    } else {
        out.append(text);
        if (!text.empty() && !text.ends_with('\n'))
            out.append(kLineEnd);
        out.append("[").append(section).append("]").append(kLineEnd);
        out.append(key).append("=").append(value).append(kLineEnd);
    }
    if (read == ReadResult::Read && out == raw)
        return true;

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
    return save.commit();
}

} // namespace mozarina
