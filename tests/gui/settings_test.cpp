// What the window remembers between runs: read at construction, written at every close.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "gui_test_environment.h"
#include "window_settings.h"

namespace {

// With no settings file the fields are empty and the first model is selected; only the close
// creates the file. Comparing the whole text pins the key order, that empty values are still
// written as "File=", and that the model is stored by its name, not by its index.
TEST(Settings, FirstStartOpensEmptyAndFirstCloseWritesTheThreeKeysInOrder) {
    ScopedHome home;
    TestFrame* frame = new TestFrame;
    EXPECT_EQ(frame->filePicker()->GetPath(), "");
    EXPECT_EQ(frame->textIP()->GetValue(), "");
    EXPECT_EQ(frame->choiceDevice()->GetSelection(), 0);
    EXPECT_FALSE(std::filesystem::exists(home.SettingsFile())) << "reading writes nothing";
    CloseByButton(frame);
    EXPECT_EQ(ReadText(home.SettingsFile()), "File=\nIP-address=\nDevice=Kel Varuna NX\n");
}

// stored is the complete settings file; file and address are the field texts expected from it, in
// UTF-8. device is the expected index in the choice: 0 for Kel Varuna NX, 1 for Kel Ora NX.
struct RestoreCase {
    const char* what;
    const char* stored;
    const char* file;
    const char* address;
    int device;
};

// A key that is absent leaves its field empty or the choice at 0, and so does a model name the
// choice does not know. Names match in any letter case: "kel ora nx" selects index 1.
TEST(Settings, StoredValuesComeBack) {
    // Must be set before a window reads the file, since expansion happens on reading:
    // "$VENNIC_TEST_FIRMWARE/b.bin" has to appear in the field as "/srv/firmware/b.bin".
    setenv("VENNIC_TEST_FIRMWARE", "/srv/firmware", 1);
    const RestoreCase cases[] = {
        {"all three", "File=/fw/a.bin\nIP-address=10.0.0.7\nDevice=Kel Ora NX\n", "/fw/a.bin",
         "10.0.0.7", 1},
        {"device in other letter case", "Device=kel ora nx\n", "", "", 1},
        {"unknown device", "Device=Kel Nova\n", "", "", 0},
        {"empty device", "Device=\n", "", "", 0},
        {"address with port, as typed", "IP-address=192.168.0.50:6969\n", "", "192.168.0.50:6969",
         0},
        {"environment variable", "File=$VENNIC_TEST_FIRMWARE/b.bin\n", "/srv/firmware/b.bin", "",
         0},
        {"variable in braces", "File=${VENNIC_TEST_FIRMWARE}/c.bin\n", "/srv/firmware/c.bin", "",
         0},
        {"non-ASCII path", "File=/fw/F\xC3\xBCr \xE2\x82\xAC.bin\n",
         "/fw/F\xC3\xBCr \xE2\x82\xAC.bin", "", 0},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedHome home;
        WriteText(home.SettingsFile(), c.stored);
        TestFrame* frame = new TestFrame;
        EXPECT_EQ(frame->filePicker()->GetPath(), wxString::FromUTF8(c.file));
        EXPECT_EQ(frame->textIP()->GetValue(), c.address);
        EXPECT_EQ(frame->choiceDevice()->GetSelection(), c.device);
        EXPECT_EQ(ReadText(home.SettingsFile()), c.stored) << "reading changes nothing";
        // Destroy sends no close event, so the settings are not written on the way out.
        frame->Destroy();
        DeleteClosedWindows();
    }
}

// The path holds characters that have a meaning in a settings file (#, ; and =) besides non-ASCII
// letters and a space. The second window sees only what the first one wrote, so a value cut off or
// altered on either way shows up here.
TEST(Settings, ValuesSurviveAStartAndACloseUnchanged) {
    ScopedHome home;
    TestFrame* first = new TestFrame;
    first->filePicker()->SetPath(wxString::FromUTF8("/fw/\xC3\xA9t\xC3\xA9 #1;=x.bin"));
    first->textIP()->SetValue("192.168.0.50:6969");
    first->choiceDevice()->SetSelection(1);
    CloseByButton(first);

    TestFrame* second = new TestFrame;
    EXPECT_EQ(second->filePicker()->GetPath(),
              wxString::FromUTF8("/fw/\xC3\xA9t\xC3\xA9 #1;=x.bin"));
    EXPECT_EQ(second->textIP()->GetValue(), "192.168.0.50:6969");
    EXPECT_EQ(second->choiceDevice()->GetSelection(), 1);
    CloseByButton(second);
}

// The file starts with a comment, an unknown key and a foreign group, and has no File or
// IP-address entry. The close must add the two missing keys and keep everything else; the search
// is for fragments, so their order is not checked.
TEST(Settings, HandAddedEntriesSurvive) {
    ScopedHome home;
    WriteText(home.SettingsFile(),
              "; the operator's note\nLast=never\nDevice=Kel Ora NX\n[Lab]\nBench=3\n");
    TestFrame* frame = new TestFrame;
    frame->textIP()->SetValue("10.1.1.1");
    CloseByButton(frame);
    const std::string text = ReadText(home.SettingsFile());
    for (const char* kept : {"; the operator's note", "Last=never", "[Lab]", "Bench=3",
                             "Device=Kel Ora NX", "IP-address=10.1.1.1", "File="}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
    }
}

// Each way of closing must both write the file and schedule the window for deletion. The closers
// capture nothing, which lets them convert to plain function pointers.
TEST(Settings, EveryWayOfClosingStoresTheValues) {
    struct Closer {
        const char* what;
        void (*close)(TestFrame*);
    };
    const Closer closers[] = {
        {"Close button", [](TestFrame* f) { Click(f->buttonClose()); }},
        {"Close()", [](TestFrame* f) { f->Close(); }},
        {"close event (close box, Alt+F4)",
         [](TestFrame* f) {
             // Sending the event by hand instead of calling Close() keeps it at hand afterwards,
             // so the test can see that the window did not veto it.
             wxCloseEvent event(wxEVT_CLOSE_WINDOW, f->GetId());
             event.SetEventObject(f);
             event.SetCanVeto(true);
             f->ProcessWindowEvent(event);
             EXPECT_FALSE(event.GetVeto());
             // The window's own handler may already have destroyed it; the check prevents a second
             // Destroy.
             if (!f->IsBeingDeleted() && !wxTheApp->IsScheduledForDestruction(f)) {
                 f->Destroy();  // the library's default close handling, which Skip passes to
             }
         }},
    };
    for (const Closer& closer : closers) {
        SCOPED_TRACE(closer.what);
        ScopedHome home;
        TestFrame* frame = new TestFrame;
        frame->filePicker()->SetPath("/fw/x.bin");
        frame->textIP()->SetValue("127.0.0.9:70");
        frame->choiceDevice()->SetSelection(1);
        closer.close(frame);
        // Has to come before DeleteClosedWindows, after which frame points to a deleted window.
        EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
        DeleteClosedWindows();
        EXPECT_EQ(ReadText(home.SettingsFile()),
                  "File=/fw/x.bin\nIP-address=127.0.0.9:70\nDevice=Kel Ora NX\n");
    }
}

// The window opens and closes whatever state the settings file is in; the library's log says
// what went wrong, and nothing that was there is lost.
TEST(Settings, CorruptSettingsFileIsKeptAsBackup) {
    ScopedHome home;
    // One readable entry followed by an unclosed group, a line without an equals sign and control
    // bytes. The readable path must still reach the field.
    const std::string corrupt = "File=/fw/a.bin\n[unclosed\nno equals sign\n\x01\x02 binary\n";
    WriteText(home.SettingsFile(), corrupt);
    // Created before the window, so that messages from reading at construction are collected as
    // well as those from the close.
    RecordingLog log;
    TestFrame* frame = new TestFrame;
    EXPECT_EQ(frame->filePicker()->GetPath(), "/fw/a.bin");
    frame->textIP()->SetValue("10.0.0.2");
    CloseByButton(frame);
    EXPECT_FALSE(log.messages.empty());
    const std::string text = ReadText(home.SettingsFile());
    EXPECT_NE(text.find("IP-address=10.0.0.2\n"), std::string::npos) << text;
    // The backup must equal the old file byte for byte, while the settings file itself already
    // carries the new address.
    EXPECT_EQ(ReadText(home.path() / ".Vennic.bak"), corrupt);
}

// Counts messages, not occurrences: a message that contains part twice counts once. Callers look
// for one phrase because the log may hold other messages too.
size_t CountContaining(const std::vector<wxString>& messages, const char* part) {
    size_t n = 0;
    for (const wxString& message : messages) {
        n += message.Contains(part) ? 1 : 0;
    }
    return n;
}

// The library keeps the unreadable lines, so every close finds them again: the backup and the
// warning come once, and again only when the unreadable lines change.
TEST(Settings, UnreadableLinesAreBackedUpAndWarnedAboutOncePerContent) {
    // The steps build on each other: all share one home, and each window starts from the file that
    // the previous close left behind.
    ScopedHome home;
    const std::string corrupt = "File=/fw/a.bin\nno equals sign\n";
    WriteText(home.SettingsFile(), corrupt);
    const std::filesystem::path backup = home.path() / ".Vennic.bak";
    // warnings is the number expected in this step alone. backup_is_file_before_close marks the
    // steps whose close must renew the backup; in the others the older backup has to stay as it
    // is.
    struct Step {
        const char* what;
        const char* address;
        const char* add_line;  // appended to the file by hand before the window starts
        size_t warnings;
        bool backup_is_file_before_close;
    } steps[] = {
        {"first close", "10.0.0.1", "", 1, true},
        {"second close, other values", "10.0.0.2", "", 0, false},
        {"third close, nothing changed", "10.0.0.2", "", 0, false},
        {"a new unreadable line", "10.0.0.3", "another bad one\n", 1, true},
        {"and again nothing new", "10.0.0.4", "", 0, false},
    };
    // Kept across steps. After the first step it holds the original two lines, and steps two and
    // three must still find exactly those in the backup although the address in the file has
    // changed. The fourth step replaces it with the file that contains both bad lines.
    std::string expected_backup;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // With an empty add_line this writes the same bytes back.
        WriteText(home.SettingsFile(), ReadText(home.SettingsFile()) + step.add_line);
        const std::string before = ReadText(home.SettingsFile());
        if (step.backup_is_file_before_close) {
            expected_backup = before;
        }
        RecordingLog log;
        TestFrame* frame = new TestFrame;
        frame->textIP()->SetValue(step.address);
        CloseByButton(frame);
        EXPECT_EQ(CountContaining(log.messages, "had errors"), step.warnings);
        EXPECT_EQ(ReadText(backup), expected_backup);
        EXPECT_NE(ReadText(home.SettingsFile()).find(std::string("IP-address=") + step.address),
                  std::string::npos);
    }
}

// Errors in the machine-wide file are that file's: the user's file is neither backed up nor
// named in a warning for them.
TEST(Settings, MachineWideErrorsLeaveTheUsersFileAlone) {
    // Calls the save function directly with both paths, so neither a window nor the system's real
    // machine-wide file is involved. The backup's name is the user's file name with .bak appended.
    ScopedHome home;
    const std::filesystem::path global = home.path() / "global.conf";
    WriteText(global, "Device=Kel Ora NX\nbroken machine-wide line\n");
    const std::filesystem::path local = home.path() / "local.ini";
    const std::filesystem::path backup = home.path() / "local.ini.bak";
    struct Case {
        const char* what;
        const char* local_text;
        size_t warnings;
    } cases[] = {
        {"clean user's file", "File=/fw/a.bin\n", 0},
        {"user's file with errors of its own", "File=/fw/a.bin\n[unclosed\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A backup from an earlier case would falsify the check for its existence below. Removing
        // a file that does not exist is no error.
        std::filesystem::remove(backup);
        WriteText(local, c.local_text);
        RecordingLog log;
        WindowSettings settings;
        settings.address = "10.9.9.9";
        SaveWindowSettingsIn(settings, wxString(local.string()), wxString(global.string()));
        // In the first case the only broken line is in global.conf, so 0 warnings are due; in the
        // second the user's file adds "[unclosed", which makes 1.
        EXPECT_EQ(CountContaining(log.messages, "had errors"), c.warnings);
        EXPECT_EQ(CountContaining(log.messages, "global.conf"), 0u) << "said at start, not again";
        EXPECT_EQ(std::filesystem::exists(backup), c.warnings > 0);
        EXPECT_NE(ReadText(local).find("IP-address=10.9.9.9"), std::string::npos);
    }
}

// Missing keys are not errors: a file with only a File entry must close without a single log
// message of any kind, not just without the warning about errors.
TEST(Settings, CleanSettingsFileGetsNoBackup) {
    ScopedHome home;
    WriteText(home.SettingsFile(), "File=/fw/a.bin\n");
    RecordingLog log;
    CloseByButton(new TestFrame);
    EXPECT_TRUE(log.messages.empty());
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".Vennic.bak"));
}

// A folder in the file's place can be neither read nor written as settings. The window must still
// open with empty fields and close, and the file inside shows that the folder was not replaced.
TEST(Settings, SettingsPathThatIsAFolder) {
    ScopedHome home;
    std::filesystem::create_directory(home.SettingsFile());
    WriteText(home.SettingsFile() / "inside", "kept");
    RecordingLog log;
    TestFrame* frame = new TestFrame;
    EXPECT_EQ(frame->textIP()->GetValue(), "");
    frame->textIP()->SetValue("10.0.0.1");
    CloseByButton(frame);
    EXPECT_FALSE(log.messages.empty());
    EXPECT_EQ(ReadText(home.SettingsFile() / "inside"), "kept");
}

TEST(Settings, UnreadableSettingsFileIsNotOverwritten) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not apply to root";
    }
    ScopedHome home;
    WriteText(home.SettingsFile(), "File=/fw/secret.bin\nOther=1\n");
    // Permissions are taken away only after the content is written, and given back before the
    // final comparison, which could not read the file otherwise.
    std::filesystem::permissions(home.SettingsFile(), std::filesystem::perms::none);
    RecordingLog log;
    TestFrame* frame = new TestFrame;
    // The window could not read the path, so its fields are empty. Storing them at the close would
    // wipe out both entries, which is what the last comparison rules out.
    EXPECT_EQ(frame->filePicker()->GetPath(), "");
    CloseByButton(frame);
    EXPECT_FALSE(log.messages.empty());
    std::filesystem::permissions(home.SettingsFile(), std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadText(home.SettingsFile()), "File=/fw/secret.bin\nOther=1\n");
}

TEST(Settings, UnwritableSettingsFolder) {
    ScopedHome home;
    // A home that is a file: nothing can be created below it, not even by root.
    const std::filesystem::path not_a_folder = home.path() / "plain";
    WriteText(not_a_folder, "x");
    // Must follow the construction of ScopedHome, which points HOME at its own folder.
    setenv("HOME", not_a_folder.c_str(), 1);
    RecordingLog log;
    TestFrame* frame = new TestFrame;
    frame->textIP()->SetValue("10.0.0.1");
    CloseByButton(frame);
    EXPECT_FALSE(log.messages.empty());
    EXPECT_EQ(ReadText(not_a_folder), "x");
}

// The library expands variables in what it reads; a picked path is not a template.
TEST(Settings, PickedPathsWithDollarOrPercentComeBackUnexpanded) {
    // Variables written into the file by hand are expanded on reading, so a path picked in the
    // window has to be stored in a form that expansion turns back into the original.
    ScopedHome home;
    // Mixes both dollar forms, a dollar after a backslash, a name between percent signs and a lone
    // percent. HOME is set here, so an expansion would visibly change the path.
    const wxString path = wxString::FromUTF8("/fw/$HOME/${HOME}/a\\$b/%PATH%/50% off.bin");
    TestFrame* first = new TestFrame;
    first->filePicker()->SetPath(path);
    CloseByButton(first);
    // Only a new window reads the stored value; the first one still holds what was typed.
    TestFrame* second = new TestFrame;
    EXPECT_EQ(second->filePicker()->GetPath(), path);
    CloseByButton(second);
}

}  // namespace
