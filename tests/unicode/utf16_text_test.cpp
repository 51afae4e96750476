// UTF-8 and UTF-16, both ways: what Windows' wide-character calls get and give back.
#include <gtest/gtest.h>

#include <string>

#include "utf16_text.h"

namespace {

TEST(Utf16Text, ValidTextGoesThereAndBack) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
        const char* why;
    };
    const Case cases[] = {
        {"", u"", "nothing"},
        {"fw.bin", u"fw.bin", "ASCII"},
        {"\xCE\xA5\xCE\xBB\xCE\xB9\xCE\xBA\xCF\x8C", u"\u03A5\u03BB\u03B9\u03BA\u03CC",
         "two-byte sequences (Greek)"},
        {"\xE5\x9B\xBA\xE4\xBB\xB6", u"\u56FA\u4EF6", "three-byte sequences (CJK)"},
        {"\xF0\x9F\x93\xA6", u"\U0001F4E6", "a four-byte sequence becomes a surrogate pair"},
        {"\xEF\xBF\xBF", u"\uFFFF", "the last character of the basic plane"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", "the last character of all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
        EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8);
        // The strict readings agree with the lenient one on valid text.
        const std::wstring expected(c.utf16.begin(), c.utf16.end());
        EXPECT_EQ(WideFromUtf8(c.utf8), expected);
        std::wstring wide = L"as it was";
        EXPECT_TRUE(WideFromValidUtf8(c.utf8.c_str(), &wide));
        EXPECT_EQ(wide, expected);
        wchar_t buffer[16];
        ASSERT_TRUE(WideFromValidUtf8(c.utf8.c_str(), buffer, 16));
        EXPECT_EQ(std::wstring(buffer), expected);
    }
}

// Into a caller's buffer: the text and its terminating zero must fit, or nothing is promised
// but false.
TEST(Utf16Text, TheStrictReadingIntoABufferNeedsRoomForTheZero) {
    wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_TRUE(WideFromValidUtf8("abc", buffer, 4));
    EXPECT_EQ(std::wstring(buffer), L"abc");
    EXPECT_FALSE(WideFromValidUtf8("abcd", buffer, 4));
    // A surrogate pair takes two units: U+1F4E6 and the zero need three.
    EXPECT_FALSE(WideFromValidUtf8("\xF0\x9F\x93\xA6", buffer, 2));
    EXPECT_TRUE(WideFromValidUtf8("\xF0\x9F\x93\xA6", buffer, 3));
    EXPECT_EQ(buffer[2], L'\0');
    EXPECT_FALSE(WideFromValidUtf8("", buffer, 0));
    EXPECT_TRUE(WideFromValidUtf8("", buffer, 1));
    EXPECT_EQ(buffer[0], L'\0');
}

// Each of these is read leniently as the replacement character, and strictly not at all.
TEST(Utf16Text, WhatIsNotTextBecomesTheReplacementCharacterOrIsRefused) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
        const char* why;
    };
    const Case cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb", "a byte that starts nothing"},
        {"\xC0\xAF", u"\uFFFD\uFFFD", "an overlong slash, one replacement a byte"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "a surrogate written in UTF-8"},
        {"\xE5\x9B", u"\uFFFD\uFFFD", "a sequence cut short at the end"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", "beyond U+10FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
        std::wstring wide = L"as it was";
        EXPECT_FALSE(WideFromValidUtf8(c.utf8.c_str(), &wide));
        EXPECT_EQ(wide, L"as it was");
        wchar_t buffer[16];
        EXPECT_FALSE(WideFromValidUtf8(c.utf8.c_str(), buffer, 16));
    }
    EXPECT_EQ(Utf8FromUtf16(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\xEF\xBF\xBDy")
        << "a lone high surrogate";
    EXPECT_EQ(Utf8FromUtf16(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD")
        << "a lone low surrogate";
}

}  // namespace
