// The main window's construction ends with the firewall step for its own executable.
#include <gtest/gtest.h>

#include "firewall_command_runner.h"
#include "gui_test_environment.h"
#include "updater_app.h"

namespace {

// Stands in for the command runner while one window is built: it logs each command, reports
// failure and notes from inside the call whether that window is shown. The test then compares the
// log with one query and two adds.
class RecordingRunner : public CommandRunner {
public:
    int Run(const std::string& command, std::vector<std::string>* output) override {
        commands.push_back(command);
        // The window is not visible while the commands run.
        for (wxWindow* window : wxTopLevelWindows) {
            // The start-up window, already shown, is the application's top window and must not
            // count.
            if (dynamic_cast<FWUpdateFrame*>(window) && window != wxTheApp->GetTopWindow()) {
                ++frames_seen;
                hidden_during_run = hidden_during_run && !window->IsShown();
            }
        }
        if (output != nullptr) {
            output->push_back("No rules match the specified criteria.");
        }
        // Failure answers the query as "no such rule", so the adds follow; the second add comes
        // even though the first also got 1.
        return 1;
    }
    std::vector<std::string> commands;
    // Stays true if no window is ever seen, so it means something only together with frames_seen.
    bool hidden_during_run = true;
    int frames_seen = 0;
};

TEST(FirewallStep, ConstructionQueriesAndAddsTheRulesForThisExecutable) {
    ScopedHome home;
    RecordingRunner runner;
    CommandRunner* previous = FirewallCommandRunner();
    SetFirewallCommandRunner(&runner);
    TestFrame* frame = new TestFrame;
    // Restored before any ASSERT can return early and leave a pointer to the dead local runner.
    SetFirewallCommandRunner(previous);
    const std::string exe = g_updaterApp->GetExePath().utf8_str().data();
    ASSERT_EQ(runner.commands.size(), 3u);
    EXPECT_EQ(runner.commands[0], FirewallQueryCommand("TFTP Client"));
    EXPECT_EQ(runner.commands[1], FirewallAddCommand("TFTP Client", "in", exe));
    EXPECT_EQ(runner.commands[2], FirewallAddCommand("TFTP Client", "out", exe));
    EXPECT_EQ(runner.frames_seen, 3) << "the window under construction, once per command";
    EXPECT_TRUE(runner.hidden_during_run);
    frame->Destroy();
    DeleteClosedWindows();
}

}  // namespace
