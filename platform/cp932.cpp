/*
 * Converts character codes and whole texts between code page 932 and UTF-8, and checks UTF-8 by
 * hand. Each whole-text function opens an iconv converter for that one call, and the substitute it
 * passes to Convert decides whether unmappable input is replaced or refused. DecodeUtf8 uses no
 * converter, and IsValidUtf8 walks a text by the lengths it returns.
 */
#include "cp932.h"

#include <cerrno>
#include <iconv.h>

namespace mozarina {

std::string CodeToString(int code)
{
    if (code >= 32 && code <= 126)
        return std::string(1, static_cast<char>(code));
    if (code >= 0xA1 && code <= 0xDF) {
        // U+FF61 + (code - 0xA1), three bytes in UTF-8: EF BD A1 .. EF BE 9F.
        unsigned cp = 0xFF61u + static_cast<unsigned>(code - 0xA1);
        // Code 0xB1 gives U+FF71, so EF BD B1; from 0xC0 (U+FF80) on, the middle byte becomes BE.
        std::string s(3, '\0');
        s[0] = static_cast<char>(0xE0 | (cp >> 12));
        s[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return s;
    }
    return {};
}

namespace {

class Iconv {
public:
    Iconv(const char* to, const char* from)
        : m_Cd(iconv_open(to, from))
    {
    }
    ~Iconv()
    {
        if (m_Cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_Cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool Ok() const { return m_Cd != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`; on an invalid sequence either substitutes or fails.
    std::optional<std::string> Convert(std::string_view in, const char* substitute)
    {
        std::string out;
        char* src = const_cast<char*>(in.data());
        size_t left = in.size();
        char buffer[4096];
        while (left > 0) {
            char* dst = buffer;
            size_t room = sizeof buffer;
            size_t r = iconv(m_Cd, &src, &left, &dst, &room);
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (r != static_cast<size_t>(-1))
                continue;
            // A full buffer is no failure: src and left have already moved on, so the next round
            // continues with an empty buffer.
            if (errno == E2BIG)
                continue;
            if (!substitute)
                return std::nullopt;
            // Skip one whole UTF-8 character of the input.
            size_t skip = 1;
            // Continuation bytes go with their lead byte, so F0 9F 98 80 yields one substitute,
            // not four. Starting at 1 guarantees progress.
            while (skip < left && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80)
                ++skip;
            src += skip;
            left -= skip;
            out += substitute;
        }
        char* dst = buffer;
        size_t room = sizeof buffer;
        iconv(m_Cd, nullptr, nullptr, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        return out;
    }

private:
    iconv_t m_Cd;
};

} // namespace

std::string Utf8ToCp932(std::string_view utf8)
{
    Iconv cd("CP932", "UTF-8");
    if (!cd.Ok())
        return std::string(utf8);
    // Convert returns nullopt only without a substitute, so the empty fallback is not reached
    // here.
    return cd.Convert(utf8, "?").value_or(std::string());
}

std::optional<std::string> Cp932ToUtf8(std::string_view cp932)
{
    Iconv cd("UTF-8", "CP932");
    if (!cd.Ok())
        return std::nullopt;
    return cd.Convert(cp932, nullptr);
}

bool EncodesInCp932(std::string_view utf8)
{
    Iconv cd("CP932", "UTF-8");
    return cd.Ok() && cd.Convert(utf8, nullptr).has_value();
}

Decoded DecodeUtf8(std::string_view text)
{
    if (text.empty())
        return {};
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return { lead, 1 };
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() < length)
        return {};
    // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t point = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return {};
        point = (point << 6) | (next & 0x3F);
    }
    // Indexed by length, the smallest point that needs that many bytes: E0 80 80 decodes to 0,
    // below 0x800, and is rejected as overlong.
    constexpr char32_t kLeast[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (point < kLeast[length] || (point >= 0xD800 && point < 0xE000) || point > 0x10FFFF)
        return {};
    return { point, length };
}

bool IsValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t length = DecodeUtf8(text.substr(i)).Length;
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace mozarina
