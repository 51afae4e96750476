#include "updater_app.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "firewall_command_runner.h"
#include "firewall_rules.h"
#include "fw_update_frame.h"
#include "single_window.h"

UpdaterApp* g_updaterApp = nullptr;

namespace {

const char kRemoveFirewallRulesArgument[] = "--remove-firewall-rules";

// The uninstaller's step: runs unseen, so nothing may wait for a click, not even a log box.
int RemoveOwnFirewallRules(const wxString& exePath) {
    wxLogNull quiet;
    CommandRunner* runner = FirewallCommandRunner();
    if (runner == nullptr) {
        return 0;  // no Windows firewall here
    }
    const int code = RemoveFirewallRulesWith(*runner, kFirewallRuleName, exePath.utf8_str().data());
    return code < 0 ? 1 : 0;
}

}  // namespace

UpdaterApp::UpdaterApp() = default;
UpdaterApp::~UpdaterApp() = default;

bool UpdaterApp::OnInit() {
    // The base OnInit would parse the command line; the updater takes no arguments but the
    // uninstaller's.
    g_updaterApp = this;
    m_exePath = wxStandardPaths::Get().GetExecutablePath();
    if (argc == 2 && argv[1] == kRemoveFirewallRulesArgument) {
        m_endedWithoutWindow = true;
        m_exitCodeWithoutWindow = RemoveOwnFirewallRules(m_exePath);
        return true;
    }
    m_windowLock = std::make_unique<SingleWindowLock>();
    if (!m_windowLock->Claim()) {
        m_windowLock->AskHolderToShowItsWindow();
        m_endedWithoutWindow = true;
        return true;
    }
    // Before the window: its form decodes the PNG logo while it is being built.
    wxImage::AddHandler(new wxPNGHandler);
    // The window is built, filled from the settings and its firewall rules provisioned before
    // it first shows; the library deletes it once it is closed.
    FWUpdateFrame* frame = new FWUpdateFrame(nullptr);
    m_windowLock->AnswerRequestsWith(frame);
    frame->Show(true);
    return true;
}

int UpdaterApp::OnRun() {
    if (m_endedWithoutWindow) {
        return m_exitCodeWithoutWindow;
    }
    return wxApp::OnRun();
}
