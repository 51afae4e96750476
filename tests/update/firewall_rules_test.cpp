// The firewall rule logic, driven through a scripted command runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firewall_rules.h"

namespace {

// The blank in the path matters: the expected commands below must carry the program in quotes, or
// netsh would read it as two arguments.
const char kExe[] = "C:\\Program Files\\Vennic\\Vennic.exe";
const char kQuery[] = "netsh advfirewall firewall show rule name=\"TFTP Client\"";
const char kAddIn[] =
    "netsh advfirewall firewall add rule name=\"TFTP Client\" protocol=udp dir=in action=allow "
    "program=\"C:\\Program Files\\Vennic\\Vennic.exe\" enable=yes";
const char kAddOut[] =
    "netsh advfirewall firewall add rule name=\"TFTP Client\" protocol=udp dir=out action=allow "
    "program=\"C:\\Program Files\\Vennic\\Vennic.exe\" enable=yes";

// Runs nothing: it records each command and whether its output was asked for. Only the first
// command gets the scripted answer, so each scenario needs a fresh runner.
class ScriptedRunner : public CommandRunner {
public:
    ScriptedRunner(int query_exit, std::vector<std::string> query_output)
        : query_exit_(query_exit), query_output_(std::move(query_output)) {}

    int Run(const std::string& command, std::vector<std::string>* output) override {
        commands.push_back(command);
        captured.push_back(output != nullptr);
        // The command is already recorded here, so a size of 1 means this is the first call.
        if (commands.size() == 1) {
            if (output != nullptr) {
                *output = query_output_;
            }
            return query_exit_;
        }
        return 1;  // the add commands' codes are ignored
    }

    std::vector<std::string> commands;
    std::vector<bool> captured;

private:
    int query_exit_;
    std::vector<std::string> query_output_;
};

const std::vector<std::string> kRuleListing = {
    "",
    "Rule Name:                            TFTP Client",
    "----------------------------------------------------------------------",
    "Enabled:                              Yes",
};

struct FirewallCase {
    const char* what;
    int query_exit;
    std::vector<std::string> output;
    bool adds;
};

TEST(EnsureFirewallRules, Table) {
    // A rule counts as present only when the query exits with 0 and some line starts with "rule
    // name:" in any letter case. "Rule Name" has nine characters, one short of the heading, and a
    // leading blank shifts it; both lead to adding.
    const std::vector<FirewallCase> cases = {
        {"rule listed", 0, kRuleListing, false},
        {"query fails although it printed a rule", 1, kRuleListing, true},
        {"query cannot start", -1, {}, true},
        {"no matching line", 0, {"No rules match the specified criteria.", "Ok."}, true},
        {"heading in capitals", 0, {"RULE NAME:   TFTP Client"}, false},
        {"heading of exactly ten characters", 0, {"rule name:"}, false},
        {"line shorter than the heading", 0, {"Rule Name"}, true},
        {"heading not at the line's start", 0, {" Rule Name: TFTP Client"}, true},
        {"no output at all", 0, {}, true},
    };
    for (const FirewallCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRunner runner(c.query_exit, c.output);
        EnsureFirewallRulesWith(runner, "TFTP Client", kExe);
        std::vector<std::string> expected = {kQuery};
        // The runner answers the first add with 1, yet both are expected: a failed incoming rule
        // must not keep the outgoing one from being tried.
        if (c.adds) {
            expected.push_back(kAddIn);
            expected.push_back(kAddOut);
        }
        // Comparing the whole list also checks the order and that no further command ran.
        EXPECT_EQ(runner.commands, expected);
        // Stops the test before captured[0] would read from an empty vector.
        ASSERT_FALSE(runner.captured.empty());
        EXPECT_TRUE(runner.captured[0]) << "the query's output is captured";
    }
}

TEST(EnsureFirewallRules, QuoteInPathOrNameRunsNothing) {
    // With exit code 1 a query would be followed by both adds, so an empty list shows that the
    // quote is refused before even the query.
    ScriptedRunner runner(1, {});
    EnsureFirewallRulesWith(runner, "TFTP Client", "C:\\odd\"path\\Vennic.exe");
    EnsureFirewallRulesWith(runner, "TFTP \"Client", kExe);
    EXPECT_TRUE(runner.commands.empty());
}

// Uninstalling deletes the rules of this name that name this program, in both directions, in
// one command that netsh filters by program: a rule of the same name for another program stays.
TEST(RemoveFirewallRules, OneDeleteOfThisProgramsRulesAndNetshsAnswer) {
    // The delete is the runner's first command, so it gets the scripted code, which must come back
    // unchanged.
    for (const int netsh_exit : {0, 1, -1}) {
        SCOPED_TRACE(netsh_exit);
        ScriptedRunner runner(netsh_exit, {});
        EXPECT_EQ(RemoveFirewallRulesWith(runner, kFirewallRuleName, kExe), netsh_exit);
        const std::vector<std::string> expected = {
            "netsh advfirewall firewall delete rule name=\"TFTP Client\" "
            "program=\"C:\\Program Files\\Vennic\\Vennic.exe\""};
        EXPECT_EQ(runner.commands, expected);
        EXPECT_EQ(runner.captured, std::vector<bool>{false});
    }
    // The script would answer 0, so -1 can only come from the refusal itself.
    ScriptedRunner quoted(0, {});
    EXPECT_EQ(RemoveFirewallRulesWith(quoted, kFirewallRuleName, "C:\\odd\"path\\Vennic.exe"), -1);
    EXPECT_TRUE(quoted.commands.empty());
}

}  // namespace
