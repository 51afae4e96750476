// What the window remembers on Windows: Vennic.ini in the user's roaming folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "gui_test_environment.h"

namespace {

// "C:\fw\a.bin" as the library writes it: backslashes doubled.
std::string Escaped(std::string value) {
    std::string out;
    for (char c : value) {
        out += c;
        if (c == '\\') {
            out += '\\';
        }
    }
    return out;
}

TEST(WindowsSettings, TheFileIsVennicIniInTheRoamingFolder) {
    // The home is set up before any window is created, and the frame and the SettingsFile() calls
    // below all work with it.
    ScopedHome home;
    const std::wstring roaming = wxStandardPaths::Get().GetUserConfigDir().ToStdWstring();
    EXPECT_EQ(home.SettingsFile(), std::filesystem::path(roaming) / L"Vennic.ini");
    // The roaming folder of the user, which is what APPDATA names.
    wxString appdata;
    ASSERT_TRUE(wxGetEnv("APPDATA", &appdata));
    EXPECT_EQ(std::filesystem::path(appdata.ToStdWstring()), std::filesystem::path(roaming));

    // The window is only constructed here, which is when it looks for stored settings. The file
    // must still be absent afterwards, so the save has to come from the close that follows.
    TestFrame* frame = new TestFrame;
    EXPECT_FALSE(std::filesystem::exists(home.SettingsFile())) << "reading writes nothing";
    CloseByButton(frame);
    // The whole file is compared, so key order and CRLF line ends count too. An untouched window
    // still writes all three keys: two empty values and the device selected at the start.
    EXPECT_EQ(ReadText(home.SettingsFile()), "File=\r\nIP-address=\r\nDevice=Kel Varuna NX\r\n");
}

TEST(WindowsSettings, ValuesComeBackAsTheyWereLeft) {
    struct Case {
        const char* what;
        const char* file;  // UTF-8
        const char* address;
        int device;
    };
    // Paths with % or $ have to come back literally, although the same characters in a
    // hand-written file trigger expansion on reading. So the saving side must escape them:
    // %APPDATA% is set on the machine, and without escaping that folder name would return as the
    // roaming folder.
    const Case cases[] = {
        {"plain path", "C:\\fw\\a.bin", "192.168.0.50:6969", 1},
        {"outside the ANSI code page",
         "C:\\Program Files\\Vennic \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1\\"
         "\xE5\x9B\xBA\xE4\xBB\xB6.bin",
         "10.0.0.7", 0},
        {"a literal percent sign", "C:\\fw\\50% off\\a.bin", "10.0.0.8", 1},
        {"a folder that looks like a variable", "C:\\fw\\%VENNIC_UNSET_NAME%\\a.bin", "", 0},
        {"a folder named with a dollar sign", "C:\\$firmware\\$(old)\\a.bin", "", 1},
        {"a variable that exists, picked as a folder name", "C:\\fw\\%APPDATA%\\a.bin", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedHome home;
        TestFrame* first = new TestFrame;
        // The literals hold UTF-8 bytes. FromUTF8 decodes them independently of the ANSI code
        // page, which could not represent the Greek and Chinese characters.
        first->filePicker()->SetPath(wxString::FromUTF8(c.file));
        first->textIP()->SetValue(c.address);
        first->choiceDevice()->SetSelection(c.device);
        CloseByButton(first);
        // Written as UTF-8 without a byte-order mark.
        const std::string text = ReadText(home.SettingsFile());
        // rfind with position 0 matches only at the very start, so this is a starts-with test. A
        // byte-order mark would push "File=" to offset 3 and give npos.
        EXPECT_EQ(text.rfind("File=", 0), 0u) << text;

        TestFrame* second = new TestFrame;
        EXPECT_EQ(second->filePicker()->GetPath(), wxString::FromUTF8(c.file));
        EXPECT_EQ(second->textIP()->GetValue(), c.address);
        EXPECT_EQ(second->choiceDevice()->GetSelection(), c.device);
        // Destroy() sends no close event, unlike the button used for the first window. wxWidgets
        // deletes a destroyed frame later, hence the explicit DeleteClosedWindows() before the
        // next case.
        second->Destroy();
        DeleteClosedWindows();
    }
}

TEST(WindowsSettings, VariablesInAHandWrittenFileAreExpanded) {
    // The variable belongs to the whole process, so it is set before any window reads a file and
    // removed after the loop. The checks in between are EXPECTs, so a failing one does not skip
    // the removal.
    wxSetEnv("VENNIC_TEST_FIRMWARE", "C:\\srv\\firmware");
    struct Case {
        const char* what;
        std::string stored;
        const char* file;
    };
    // Two layers are undone on reading: doubled backslashes first, then variables. For the escaped
    // percent sign the file holds C:\\%VENNIC_TEST_FIRMWARE%.bin, which becomes
    // C:\%VENNIC_TEST_FIRMWARE%.bin. Expansion then takes \% as a plain % and drops the backslash,
    // and the second % opens a name that nothing closes, so it stays.
    const Case cases[] = {
        {"%NAME%", "File=" + Escaped("%VENNIC_TEST_FIRMWARE%\\b.bin") + "\r\n",
         "C:\\srv\\firmware\\b.bin"},
        {"a name that is not set stays", "File=" + Escaped("%VENNIC_UNSET_NAME%\\b.bin") + "\r\n",
         "%VENNIC_UNSET_NAME%\\b.bin"},
        // By hand, a backslash right before % or $ escapes it, as the library reads values.
        {"an escaped percent sign", "File=" + Escaped("C:\\%VENNIC_TEST_FIRMWARE%.bin") + "\r\n",
         "C:%VENNIC_TEST_FIRMWARE%.bin"},
        {"a literal percent sign stays", "File=" + Escaped("C:\\fw\\50% off.bin") + "\r\n",
         "C:\\fw\\50% off.bin"},
        {"UTF-8",
         "File=" + Escaped("C:\\fw\\\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.bin") + "\r\n",
         "C:\\fw\\\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedHome home;
        WriteText(home.SettingsFile(), c.stored);
        TestFrame* frame = new TestFrame;
        EXPECT_EQ(frame->filePicker()->GetPath(), wxString::FromUTF8(c.file));
        EXPECT_EQ(ReadText(home.SettingsFile()), c.stored) << "reading changes nothing";
        frame->Destroy();
        DeleteClosedWindows();
    }
    wxUnsetEnv("VENNIC_TEST_FIRMWARE");
}

TEST(WindowsSettings, HandAddedEntriesSurviveAndErrorsAreKeptAsBackup) {
    ScopedHome home;
    // None of the window's own keys are present, so the save has to add them to a file made up
    // entirely of foreign content: a comment, an unknown key and a group.
    WriteText(home.SettingsFile(), "; the operator's note\r\nLast=never\r\n[Lab]\r\nBench=3\r\n");
    TestFrame* frame = new TestFrame;
    frame->textIP()->SetValue("10.1.1.1");
    CloseByButton(frame);
    const std::string text = ReadText(home.SettingsFile());
    for (const char* kept :
         {"; the operator's note", "Last=never", "[Lab]", "Bench=3", "IP-address=10.1.1.1"}) {
        // Only presence is checked, not the order of the lines.
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
    }

    // The first line is valid, the second lacks its closing bracket and the third has no equals
    // sign. The valid entry must still be loaded.
    const std::string corrupt = "File=C:\\\\fw\\\\a.bin\r\n[unclosed\r\nno equals sign\r\n";
    WriteText(home.SettingsFile(), corrupt);
    // The log recorder exists before the window, so it catches messages from reading the file as
    // well as from closing.
    RecordingLog log;
    TestFrame* again = new TestFrame;
    EXPECT_EQ(again->filePicker()->GetPath(), "C:\\fw\\a.bin");
    CloseByButton(again);
    EXPECT_FALSE(log.messages.empty());
    // The backup must hold the damaged text byte for byte, as it was before the window saved.
    EXPECT_EQ(ReadText(home.path() / L"Vennic.ini.bak"), corrupt);
}

}  // namespace
