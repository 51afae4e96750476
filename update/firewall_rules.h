// Making sure the Windows firewall lets the updater's own executable send and receive UDP.
#pragma once

#include <string>
#include <vector>

// Runs one system command to its end. The window runs it hidden and waits; tests script it.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs command and returns its exit code, or -1 when it could not be started. When output is
    // not null it receives the lines of the command's standard output, without line ends.
    virtual int Run(const std::string& command, std::vector<std::string>* output) = 0;
};

// The name both rules of the window program bear.
extern const char kFirewallRuleName[];

std::string FirewallQueryCommand(const std::string& rule_name);
// direction is "in" or "out".
std::string FirewallAddCommand(const std::string& rule_name, const std::string& direction,
                               const std::string& exe_path);

// Deletes the rules of this name whose program is exe_path, in either direction; rules of the
// same name for other programs stay.
std::string FirewallDeleteCommand(const std::string& rule_name, const std::string& exe_path);

// True when a line of the query's output begins with "Rule Name:", in any letter case.
bool FirewallQueryListsRule(const std::vector<std::string>& output_lines);

// Asks the firewall for a rule named rule_name and, when the query fails or lists none, adds
// an inbound and an outbound UDP rule for exe_path. Failures of the commands are not reported:
// the updater still runs, and a missing rule shows later as a transfer time-out. A name or path
// that contains a double quote would break out of its quotes, so nothing is run for it.
void EnsureFirewallRulesWith(CommandRunner& runner, const std::string& rule_name,
                             const std::string& exe_path);

// Deletes the rules named rule_name that belong to exe_path, as uninstalling the program does.
// Returns the command's exit code (netsh also answers 1 when no rule matched), or -1 when it could
// not be run or the name or path contains a double quote.
int RemoveFirewallRulesWith(CommandRunner& runner, const std::string& rule_name,
                            const std::string& exe_path);
