#include "updater_app.h"

#include <wx/image.h>
#include <wx/stdpaths.h>

#include "fw_update_frame.h"

UpdaterApp* g_updaterApp = nullptr;

UpdaterApp::~UpdaterApp() = default;

bool UpdaterApp::OnInit() {
    // The base OnInit would parse the command line; the updater takes no arguments.
    g_updaterApp = this;
    m_exePath = wxStandardPaths::Get().GetExecutablePath();
    // Before the window: its form decodes the PNG logo while it is being built.
    wxImage::AddHandler(new wxPNGHandler);
    // The window is built, filled from the settings and its firewall rules provisioned before
    // it first shows; the library deletes it once it is closed.
    FWUpdateFrame* frame = new FWUpdateFrame(nullptr);
    frame->Show(true);
    return true;
}
