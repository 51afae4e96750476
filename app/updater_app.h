// The application object: creates and shows the main window, and knows where the running
// executable lies (the firewall rules name it).
#pragma once

#include <wx/app.h>
#include <wx/string.h>

class UpdaterApp : public wxApp {
public:
    ~UpdaterApp() override;

    // Records the executable's path, registers the PNG decoder that the banner logo needs,
    // then creates and shows the main window. Ignores the command line. Always true.
    bool OnInit() override;

    const wxString& GetExePath() const { return m_exePath; }

private:
    wxString m_exePath;
};

// The one application object, set first thing in OnInit.
extern UpdaterApp* g_updaterApp;
