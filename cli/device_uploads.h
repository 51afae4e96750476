// The uploads of an update of many devices: each in a process of its own (the transfer module
// runs one transfer per process), started from this program's own executable, up to a number
// at a time. One device's failure never stops the others.
#pragma once

#include <string>
#include <vector>

#include "devices_overview.h"
#include "firmware_update.h"
#include "run_report.h"

// Uploads the image of request, which passed its checks as the file checked, to every address
// (request.address is not used), at most jobs at a time, and keeps overview up to date. Returns
// one record per address, in their order.
std::vector<DeviceRecord> UploadToDevices(const std::vector<std::string>& addresses,
                                          const UpdateRequest& request,
                                          const tftp_file_identity& checked, int jobs,
                                          DevicesOverview* overview);
