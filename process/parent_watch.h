// A run that ends with the process that started it, however that process ends (killed too):
// what a caller such as an automation tool's module asks for, so that no upload goes on
// unobserved after it. The run is then interrupted as by a first Ctrl-C: it stops its uploads,
// records the devices not finished as interrupted, writes its report and exits 130.
#pragma once

#include <string>

// Interrupts the run once the process that started this one has ended, and at once when it has
// ended already. Catches interruptions (CatchInterruptions) first. On Linux the watch is the
// parent-death signal (SIGUSR2, taken for this), which the system sends whenever a thread of
// the parent that holds this process ends; only the parent's own end interrupts the run. False,
// with the reason in *error, when the starter cannot be watched.
bool InterruptWhenParentEnds(std::string* error);
