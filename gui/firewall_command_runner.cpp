/*
 * Runs command lines through wxExecute on Windows and offers a null runner elsewhere. A
 * replacement, once set, wins over the system's runner on every platform, and each lookup sees the
 * latest one.
 */
#include "firewall_command_runner.h"

#include <wx/arrstr.h>
#include <wx/utils.h>

namespace {

#ifdef __WINDOWS__
// Runs the command hidden and waits for it without dispatching events, so nothing of the
// window can run in between.
class WxExecuteRunner : public CommandRunner {
public:
    int Run(const std::string& command, std::vector<std::string>* output) override {
        const int flags = wxEXEC_SYNC | wxEXEC_NOEVENTS | wxEXEC_HIDE_CONSOLE;
        const wxString wideCommand = wxString::FromUTF8(command);
        if (output == nullptr) {
            return static_cast<int>(wxExecute(wideCommand, flags));
        }
        wxArrayString lines;
        const int code = static_cast<int>(wxExecute(wideCommand, lines, flags));
        // Lines are appended, so whatever output already held stays in front of them.
        for (const wxString& line : lines) {
            output->push_back(line.utf8_str().data());
        }
        return code;
    }
};

CommandRunner* SystemRunner() {
    static WxExecuteRunner runner;
    return &runner;
}
#else
CommandRunner* SystemRunner() {
    return nullptr;
}
#endif

CommandRunner* g_runnerOverride = nullptr;

}  // namespace

CommandRunner* FirewallCommandRunner() {
    return g_runnerOverride != nullptr ? g_runnerOverride : SystemRunner();
}

// Only the pointer is kept: the runner must outlive its use here, until another or null takes its
// place.
void SetFirewallCommandRunner(CommandRunner* runner) {
    g_runnerOverride = runner;
}
