// The uploads of an update of many devices: each in a process of its own (the transfer module
// runs one transfer per process), started from this program's own executable, up to a number
// at a time. One device's failure never stops the others.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device_progress.h"
#include "run_report.h"

// The arguments (after the program) of the process that uploads the image to one address.
using UploadArguments = std::function<std::vector<std::string>(const std::string& address)>;

// Uploads to every address, each in a process of its own started with arguments_for(address),
// at most jobs at a time, and keeps progress up to date. Returns one record per address, in
// their order.
std::vector<DeviceRecord> UploadToDevices(const std::vector<std::string>& addresses,
                                          const UploadArguments& arguments_for, int jobs,
                                          DeviceProgress* progress);
