// The uploads of an update of many devices: each in a process of its own (the transfer module
// runs one transfer per process), started from this program's own executable, up to a number
// at a time. One device's failure never stops the others, unless the roll-out's rules say so.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "device_progress.h"
#include "run_report.h"

// The arguments (after the program) of the process that uploads the image to one address.
using UploadArguments = std::function<std::vector<std::string>(const std::string& address)>;

// When a roll-out stops starting uploads. Devices never started are "skipped", with the reason.
struct RolloutRules {
    int jobs = 1;  // uploads at the same time
    // The first this many devices (in their order) are updated first; the others start only
    // once all of these were updated. 0: no such stage.
    size_t canary = 0;
    // Once this many devices have failed, no further upload starts. 0: no limit.
    size_t max_failures = 0;
    // Asked between the steps of the run: true once the run was interrupted. Then no upload
    // starts, running ones are ended, and every device not finished is "interrupted".
    std::function<bool()> interrupted;
};

// Uploads to every address, each in a process of its own started with arguments_for(address),
// as rules allow, and keeps progress up to date. Returns one record per address, in their order.
std::vector<DeviceRecord> UploadToDevices(const std::vector<std::string>& addresses,
                                          const UploadArguments& arguments_for,
                                          const RolloutRules& rules, DeviceProgress* progress);
