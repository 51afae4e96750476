// The system's command runner for the firewall rules: the hidden, waited-for netsh runs on
// Windows. Elsewhere there is no such firewall and no runner.
#pragma once

#include "firewall_rules.h"

// The runner the main window uses, or null where the firewall step does not apply. A test may
// put its own in place with SetFirewallCommandRunner (null restores the system's).
CommandRunner* FirewallCommandRunner();
void SetFirewallCommandRunner(CommandRunner* runner);
