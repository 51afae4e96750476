// What the window's tests share: the application started once per process as the program
// starts it (OnInit included, with a fresh empty home folder), access to a window's controls,
// message boxes caught instead of shown, and a log that records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/testing.h>

#include "fw_update_frame.h"
#include "temp_dir.h"

// The home folder the application started with, and whether OnInit returned true.
const std::filesystem::path& StartupHome();
bool StartupOnInitResult();

// Points HOME (where the settings file lies) at a fresh folder for one test.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path SettingsFile() const { return dir_.path() / ".Vennic"; }

private:
    TempDir dir_;
    std::string old_home_;
};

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
