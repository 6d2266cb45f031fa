#include "platform/cp932.h"

#include <gtest/gtest.h>

namespace mozarina {
namespace {

TEST(CodeToString, OneRuleForEveryByte)
{
    for (int code = 0; code <= 255; ++code) {
        SCOPED_TRACE(code);
        const std::string s = CodeToString(code);
        if (code >= 32 && code <= 126) {
            EXPECT_EQ(s, std::string(1, char(code)));
        } else if (code >= 0xA1 && code <= 0xDF) {
            // Half-width katakana U+FF61 + (code - 0xA1), three UTF-8 bytes.
            const unsigned cp = 0xFF61u + unsigned(code - 0xA1);
            const std::string expected
                = { char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F)) };
            EXPECT_EQ(s, expected);
            // The same character code page 932 gives for the byte.
            EXPECT_EQ(Cp932ToUtf8(std::string(1, char(code))), s);
        } else {
            // Control codes (31 among them), DEL, 0x80, 0xA0, lead bytes and
            // unassigned bytes: nothing, so no control character reaches text.
            EXPECT_EQ(s, "");
        }
    }
    EXPECT_EQ(CodeToString(-1), "");
    EXPECT_EQ(CodeToString(256), "");
}

TEST(Cp932, WholeTextsBothWays)
{
    const std::string katakana = "\xEF\xBD\xB8\xEF\xBE\x98\xEF\xBD\xAF\xEF\xBE\x8C\xEF\xBE\x9F"; // ｸﾘｯﾌﾟ
    EXPECT_EQ(Utf8ToCp932(katakana), "\xB8\xD8\xAF\xCC\xDF");
    EXPECT_EQ(Cp932ToUtf8("\xB8\xD8\xAF\xCC\xDF"), katakana);
    EXPECT_EQ(Utf8ToCp932("art 1\r\n"), "art 1\r\n");
    // モザリナ in double-byte code page 932.
    EXPECT_EQ(Utf8ToCp932("\xE3\x83\xA2\xE3\x82\xB6\xE3\x83\xAA\xE3\x83\x8A"), "\x83\x82\x83\x55\x83\x8A\x83\x69");
    EXPECT_EQ(Utf8ToCp932("a\xF0\x9F\x98\x80z"), "a?z") << "what code page 932 lacks becomes ?";
    EXPECT_EQ(Cp932ToUtf8("\x81"), std::nullopt) << "a lead byte alone";
    EXPECT_EQ(Cp932ToUtf8(""), "");
}

TEST(IsValidUtf8, AcceptsOnlyWellFormedText)
{
    struct Case {
        std::string Text;
        bool Valid;
    };
    const Case cases[] = {
        { "", true }, { "plain", true }, { "\xEF\xBD\xB1", true }, { "\xF0\x9F\x98\x80", true },
        { "\xEF\xBD", false }, // cut short
        { "\xC0\x80", false }, // overlong
        { "\xED\xA0\x80", false }, // surrogate
        { "\xF4\x90\x80\x80", false }, // beyond U+10FFFF
        { "\x80", false }, { "\xB1", false }, // a code page 932 byte is not UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidUtf8(c.Text), c.Valid) << testing::PrintToString(c.Text);
}

} // namespace
} // namespace mozarina
