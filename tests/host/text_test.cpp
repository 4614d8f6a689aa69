// The one UTF-8 check and the Latin-1 mapping, byte sequence by byte
// sequence, as tables.
#include "host/text.h"

#include <gtest/gtest.h>

#include <string>

namespace camwarn::host {
namespace {

TEST(Text, DecodesWellFormedUtf8) {
    const struct {
        const char* bytes;
        int length;
        char32_t code_point;
    } cases[] = {
        {"A", 1, U'A'},
        {"\x7f", 1, 0x7F},
        {"\xc2\x80", 2, 0x80},       // smallest two-byte form
        {"\xc3\xa0", 2, U'\u00e0'},  // à
        {"\xdf\xbf", 2, 0x7FF},
        {"\xe0\xa0\x80", 3, 0x800},      // smallest three-byte form
        {"\xe2\x80\xa6", 3, U'\u2026'},  // …
        {"\xed\x9f\xbf", 3, 0xD7FF},     // just below the surrogates
        {"\xee\x80\x80", 3, 0xE000},     // just above them
        {"\xef\xbf\xbf", 3, 0xFFFF},
        {"\xf0\x90\x80\x80", 4, 0x10000},   // smallest four-byte form
        {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},  // the last code point
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        char32_t cp = 0;
        EXPECT_EQ(DecodeUtf8(c.bytes, &cp), c.length);
        EXPECT_EQ(cp, c.code_point);
    }
    char32_t cp = 1;
    EXPECT_EQ(DecodeUtf8(std::string_view("\0", 1), &cp), 1);  // NUL is a character; callers decide
    EXPECT_EQ(cp, 0u);
}

TEST(Text, RefusesWhatIsNotUtf8) {
    const char* const cases[] = {
        "",      // nothing
        "\x80",  // a stray continuation byte
        "\xbf",
        "\xe9",              // Latin-1 é, alone
        "\xe9t\xe9",         // Latin-1 "été": the lead byte takes ASCII as continuation
        "\xc0\xaf",          // overlong '/'
        "\xc1\xbf",          // overlong
        "\xe0\x9f\xbf",      // overlong three-byte form
        "\xf0\x8f\xbf\xbf",  // overlong four-byte form
        "\xed\xa0\x80",      // a surrogate, U+D800
        "\xed\xbf\xbf",      // U+DFFF
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xf5\x80\x80\x80",  // a lead byte never used
        "\xf8\x88\x80\x80\x80",
        "\xff",
        "\xc3",      // cut after the lead byte
        "\xe2\x80",  // cut inside
        "\xf0\x90\x80",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c)));
        char32_t cp;
        EXPECT_EQ(DecodeUtf8(c, &cp), 0);
    }
}

TEST(Text, FindsTheFirstInvalidByte) {
    const struct {
        std::string text;
        std::size_t offset;
    } cases[] = {
        {"", std::string_view::npos},
        {"Radar Passage \xc3\xa0 Niveau", std::string_view::npos},
        {"Radar Passage \xe0 Niveau", 14},  // Latin-1 à
        {"Itin\xe9raire", 4},
        {"ok \xe2\x80\xa6 then \xff", 12},
        {"\xe2\x80", 0},  // a sequence cut by the end of the text
        {std::string("a\0b", 3), std::string_view::npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(FindInvalidUtf8(c.text), c.offset);
    }
}

TEST(Text, Latin1IsItsOwnCodePoint) {
    // Every byte maps to the code point of its value, and decodes back to it.
    for (int b = 0; b < 256; ++b) {
        char out[2];
        const int n = Latin1ToUtf8(static_cast<unsigned char>(b), out);
        EXPECT_EQ(n, b < 0x80 ? 1 : 2);
        char32_t cp = 0;
        ASSERT_EQ(DecodeUtf8(std::string_view(out, static_cast<std::size_t>(n)), &cp), n) << b;
        EXPECT_EQ(cp, static_cast<char32_t>(b));
    }
    char out[2];
    ASSERT_EQ(Latin1ToUtf8(0xE0, out), 2);  // à
    EXPECT_EQ(std::string(out, 2), "\xc3\xa0");
}

}  // namespace
}  // namespace camwarn::host
