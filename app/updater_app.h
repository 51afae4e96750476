// The application object: creates and shows the main window, and knows where the running
// executable lies (the firewall rules name it).
#pragma once

#include <memory>

#include <wx/app.h>
#include <wx/string.h>

class SingleWindowLock;

class UpdaterApp : public wxApp {
public:
    UpdaterApp();
    ~UpdaterApp() override;

    // Records the executable's path, registers the PNG decoder that the banner logo needs,
    // then creates and shows the main window. Ignores the command line, except for the one
    // argument "--remove-firewall-rules", which the uninstaller passes: the program's own
    // firewall rules are deleted and the program ends without a window. When a window of the
    // user's is open already, that one comes to the front and this start ends. Always true.
    bool OnInit() override;
    // The event loop, or the exit code of a start that ended without a window.
    int OnRun() override;

    const wxString& GetExePath() const { return m_exePath; }

private:
    wxString m_exePath;
    std::unique_ptr<SingleWindowLock> m_windowLock;
    bool m_endedWithoutWindow = false;
    int m_exitCodeWithoutWindow = 0;
};

// The one application object, set first thing in OnInit.
extern UpdaterApp* g_updaterApp;
