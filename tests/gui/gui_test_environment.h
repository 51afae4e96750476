// What the window's tests share: the application started once per process as the program
// starts it (OnInit included, with a fresh empty home folder), access to a window's controls,
// message boxes caught instead of shown, and a log that records.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/testing.h>

#include "fw_update_frame.h"
#include "temp_dir.h"

// Settings of a test's own. On Linux HOME points at a fresh folder; on Windows the settings
// file lies in the user's roaming folder whatever the environment says, so a Vennic.ini found
// there is put aside for the test and brought back after it.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    // The folder that holds the settings file.
    const std::filesystem::path& path() const;
    // ~/.Vennic, or Vennic.ini in the roaming folder.
    std::filesystem::path SettingsFile() const;

private:
    TempDir dir_;
#ifdef __WINDOWS__
    std::filesystem::path roaming_;
#else
    std::string old_home_;
#endif
};

// The settings file of the application's start, and whether OnInit returned true.
std::filesystem::path StartupSettingsFile();
bool StartupOnInitResult();

// The main window with its controls reachable from the tests.
class TestFrame : public FWUpdateFrame {
public:
    TestFrame() : FWUpdateFrame(nullptr) {}

    wxFilePickerCtrl* filePicker() const { return m_filePicker; }
    wxTextCtrl* textIP() const { return m_textIP; }
    wxChoice* choiceDevice() const { return m_choiceDevice; }
    wxGauge* gauge() const { return m_gauge; }
    wxButton* buttonUpdate() const { return m_buttonUpdate; }
    wxButton* buttonClose() const { return m_buttonClose; }
};

// Presses a button the way a click does: the button's own handlers see the event first.
void Click(wxButton* button);

// Lets the library delete the windows that were closed.
void DeleteClosedWindows();

// Runs the library's event loop until done() holds or timeout_ms have passed; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 5000);

// Closes the window as its Close button does and lets the library delete it.
void CloseByButton(TestFrame* frame);

// A settings file's bytes, as they are on disk.
std::string ReadText(const std::filesystem::path& file);
void WriteText(const std::filesystem::path& file, const std::string& text);

// Remembers caption, text and style of each message box; every box is answered with OK.
struct MessageBoxRecord {
    wxString caption;
    wxString message;
    long style = 0;
};

class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
public:
    explicit ExpectMessageBox(std::vector<MessageBoxRecord>* boxes) : boxes_(boxes) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override;

private:
    std::vector<MessageBoxRecord>* boxes_;
};

// Failures of the dialog expectations become test failures.
class GTestModalHook : public wxTestingModalHook {
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    void ReportFailure(const wxString& message) override;
};
#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS GTestModalHook

// Collects the library's log messages for one test.
class RecordingLog : public wxLog {
public:
    RecordingLog();
    ~RecordingLog() override;
    std::vector<wxString> messages;

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override;

private:
    wxLog* previous_;
};

// Switches the library's assertions off for a scope, as the program runs with them off.
class ScopedAssertsOff {
public:
    ScopedAssertsOff();
    ~ScopedAssertsOff();

private:
    wxAssertHandler_t previous_;
};
