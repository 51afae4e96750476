/*
 * Builds netsh command lines as text and hands them to a CommandRunner, which does the running.
 * Adding queries by rule name first and stops when the output lists one; removal deletes without
 * asking. Both refuse a double quote before building any command, because the builders put name
 * and path between quotes unescaped.
 */
#include "firewall_rules.h"

#include "ascii_text.h"

namespace {

const char kRuleNameHeading[] = "Rule Name:";
// Less one for the terminating NUL that sizeof counts.
const size_t kRuleNameHeadingLength = sizeof(kRuleNameHeading) - 1;

// The heading is ASCII: a line whose first ten bytes hold any other character cannot match it
// in any letter case, so a byte comparison decides as a character comparison would.
bool StartsWithRuleNameHeading(const std::string& line) {
    // The length test must come first: the comparison reads ten bytes, which a shorter line lacks.
    return line.size() >= kRuleNameHeadingLength &&
           ascii_equals_ignoring_case(line.data(), kRuleNameHeadingLength, kRuleNameHeading);
}

bool Quotable(const std::string& text) {
    return text.find('"') == std::string::npos;
}

}  // namespace

const char kFirewallRuleName[] = "TFTP Client";

std::string FirewallQueryCommand(const std::string& rule_name) {
    return "netsh advfirewall firewall show rule name=\"" + rule_name + "\"";
}

std::string FirewallAddCommand(const std::string& rule_name, const std::string& direction,
                               const std::string& exe_path) {
    return "netsh advfirewall firewall add rule name=\"" + rule_name +
           "\" protocol=udp dir=" + direction + " action=allow program=\"" + exe_path +
           "\" enable=yes";
}

std::string FirewallDeleteCommand(const std::string& rule_name, const std::string& exe_path) {
    // Without dir=, one command covers both rules that the add step creates.
    return "netsh advfirewall firewall delete rule name=\"" + rule_name + "\" program=\"" +
           exe_path + "\"";
}

bool FirewallQueryListsRule(const std::vector<std::string>& output_lines) {
    for (const std::string& line : output_lines) {
        if (StartsWithRuleNameHeading(line)) {
            return true;
        }
    }
    return false;
}

void EnsureFirewallRulesWith(CommandRunner& runner, const std::string& rule_name,
                             const std::string& exe_path) {
    if (!Quotable(rule_name) || !Quotable(exe_path)) {
        return;
    }
    std::vector<std::string> output;
    // The query runs before its output is searched; a non-zero exit code leads to adding, whatever
    // was printed.
    if (runner.Run(FirewallQueryCommand(rule_name), &output) == 0 &&
        FirewallQueryListsRule(output)) {
        return;
    }
    // Each rule has one direction, hence two commands; the second runs even if the first fails.
    runner.Run(FirewallAddCommand(rule_name, "in", exe_path), nullptr);
    runner.Run(FirewallAddCommand(rule_name, "out", exe_path), nullptr);
}

int RemoveFirewallRulesWith(CommandRunner& runner, const std::string& rule_name,
                            const std::string& exe_path) {
    if (!Quotable(rule_name) || !Quotable(exe_path)) {
        return -1;
    }
    return runner.Run(FirewallDeleteCommand(rule_name, exe_path), nullptr);
}
