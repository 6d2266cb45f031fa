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
        : m_cd(iconv_open(to, from))
    {
    }
    ~Iconv()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`; on an invalid sequence either substitutes or fails.
    std::optional<std::string> convert(std::string_view in, const char* substitute)
    {
        std::string out;
        char* src = const_cast<char*>(in.data());
        size_t left = in.size();
        char buffer[4096];
        while (left > 0) {
            char* dst = buffer;
            size_t room = sizeof buffer;
            size_t r = iconv(m_cd, &src, &left, &dst, &room);
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (r != static_cast<size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            if (!substitute)
                return std::nullopt;
            // Skip one whole UTF-8 character of the input.
            size_t skip = 1;
            while (skip < left && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80)
                ++skip;
            src += skip;
            left -= skip;
            out += substitute;
        }
        char* dst = buffer;
        size_t room = sizeof buffer;
        iconv(m_cd, nullptr, nullptr, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        return out;
    }

private:
    iconv_t m_cd;
};

} // namespace

std::string Utf8ToCp932(std::string_view utf8)
{
    Iconv cd("CP932", "UTF-8");
    if (!cd.ok())
        return std::string(utf8);
    return cd.convert(utf8, "?").value_or(std::string());
}

std::optional<std::string> Cp932ToUtf8(std::string_view cp932)
{
    Iconv cd("UTF-8", "CP932");
    if (!cd.ok())
        return std::nullopt;
    return cd.convert(cp932, nullptr);
}

bool EncodesInCp932(std::string_view utf8)
{
    Iconv cd("CP932", "UTF-8");
    return cd.ok() && cd.convert(utf8, nullptr).has_value();
}

bool IsValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= text.size())
            return false;
        for (size_t k = 1; k <= n; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr unsigned kMin[] = { 0, 0x80, 0x800, 0x10000 };
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

} // namespace mozarina
