// Text on the way to the terminal: what a device or a file wrote cannot steer the terminal, and
// fitting counts the columns a terminal shows, never cutting a character in half. Runs on Linux
// and, under Wine, on Windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#include <fcntl.h>

#include "console.h"
#include "terminal_text.h"

namespace {

TEST(VisibleText, ControlCharactersBecomeEscapesAndTextStays) {
    struct Case {
        const char* why;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text", "Disk full (code 3)", "Disk full (code 3)"},
        {"UTF-8 text stays as it is", "Υλικό 固件 ä", "Υλικό 固件 ä"},
        {"clear the screen", "\x1b[2JDisk full", "\\x1b[2JDisk full"},
        {"recolour", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"line ends cannot fake a line of their own", "a\r\nFirmware updated.",
         "a\\x0d\\x0aFirmware updated."},
        {"tab, bell, backspace, DEL", "\t\a\b\x7f", "\\x09\\x07\\x08\\x7f"},
        {"a zero byte", std::string("a\0b", 3), "a\\x00b"},
        {"C1 control sequence introducer in UTF-8",
         "\xc2\x9b"
         "2J",
         "\\u009b2J"},
        {"a bidirectional override",
         "abc\xe2\x80\xae"
         "fed",
         "abc\\u202efed"},
        {"the line separator",
         "a\xe2\x80\xa8"
         "b",
         "a\\u2028b"},
        {"a byte that is no UTF-8",
         "a\xff"
         "b",
         "a\\xffb"},
        {"a stray continuation byte",
         "\x80"
         "a",
         "\\x80a"},
        {"a sequence cut short at the end", "a\xe2\x82", "a\\xe2\\x82"},
        {"an overlong form of \"/\"", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"the C1 byte on its own",
         "\x9b"
         "2J",
         "\\x9b2J"},
        {"a device's literal \\x1b is not an escaped ESC", "\\x1b[2J", "\\\\x1b[2J"},
        {"nor its literal \\u202e", "a\\u202e", "a\\\\u202e"},
        {"the first of two backslashes is doubled", "a\\\\b", "a\\\\\\b"},
        {"a backslash before anything else stays one: a Windows path", "C:\\Vennic\\fw.bin",
         "C:\\Vennic\\fw.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(VisibleText(c.text), c.shown);
    }
    EXPECT_NE(VisibleText("\x1b"), VisibleText("\\x1b"))
        << "an ESC and the text \\x1b must read differently";
    // A backslash before a character that is shown escaped is doubled too: otherwise "\" and an
    // ESC, an invalid byte or an override would read as the literal texts "\x1b", "\xff",
    // "\u202e".
    const std::string backslash_before[][2] = {
        {"\\\x1b", "\\x1b"},
        {"\\\xff", "\\xff"},
        {"\\\xe2\x80\xae", "\\u202e"},
    };
    for (const auto& pair : backslash_before) {
        EXPECT_NE(VisibleText(pair[0]), VisibleText(pair[1])) << VisibleText(pair[0]);
    }
    EXPECT_EQ(VisibleText("\\\x1b"), "\\\\\\x1b");
}

TEST(TerminalText, WidthCountsColumnsAndCutsOnlyBetweenCharacters) {
    struct Case {
        const char* why;
        std::string text;
        size_t columns;
        size_t cut_at;
        std::string cut;
    } cases[] = {
        {"ASCII", "10.0.0.1", 8, 4, "10.0"},
        {"two bytes a character", "Ωμέγα", 5, 2, "Ωμ"},
        {"wide characters take two columns", "固件-1", 6, 3, "固"},
        {"a wide character that does not fit stays out whole", "a固", 3, 2, "a"},
        {"a combining mark stays with its letter", "e\xcc\x81x", 2, 1, "e\xcc\x81"},
        {"nothing to cut", "ab", 2, 10, "ab"},
        {"no columns", "ab", 2, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(TextColumns(c.text), c.columns);
        EXPECT_EQ(CutToColumns(c.text, c.cut_at), c.cut);
    }
    EXPECT_EQ(PadToColumns("Ωμ", 4), "Ωμ  ");
    EXPECT_EQ(PadToColumns("固件", 3), "固件");
    // A terminal line keeps its last column free.
    EXPECT_EQ(FitToWidth("Ωμέγα", 4), "Ωμέ");
    EXPECT_EQ(FitToWidth("Ωμέγα", 0), "Ω");
}

// stderr sent to the null device ("2>NUL" on Windows, which is a character device there, as a
// console is) is no terminal: it gets no progress line.
TEST(Terminal, TheNullDeviceIsNoTerminal) {
#ifdef _WIN32
    const int null_device = _open("NUL", _O_WRONLY);
    const int saved = _dup(2);
    ASSERT_GE(null_device, 0);
    ASSERT_EQ(_dup2(null_device, 2), 0);
    const bool terminal = StderrIsTerminal();
    _dup2(saved, 2);
    _close(saved);
    _close(null_device);
#else
    const int null_device = open("/dev/null", O_WRONLY);
    const int saved = dup(2);
    ASSERT_GE(null_device, 0);
    ASSERT_EQ(dup2(null_device, 2), 2);
    const bool terminal = StderrIsTerminal();
    dup2(saved, 2);
    close(saved);
    close(null_device);
#endif
    EXPECT_FALSE(terminal);
}

}  // namespace
