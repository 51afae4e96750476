// The upload to one device of many, in a process of its own: a command that the update of
// many devices starts for each device, and that is not shown in the help. The image was checked
// by the parent; this process parses its command line and hands it to the fleet
// (device_upload.h), which uploads it and reports on standard output as upload_events.h says.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "command_line.h"
#include "firmware_update.h"

constexpr const char* kDeviceUploadCommand = "upload-to-device";

// The child's arguments (after the program) for request, whose image was found to be checked.
// The transfer's options go with them (TransferArguments), and the child reads them back with
// the options every device command registers (AddTransferOptions).
std::vector<std::string> DeviceUploadArguments(const UpdateRequest& request,
                                               const tftp_file_identity& checked);

// Registers the command on app.
Command AddDeviceUploadCommand(CLI::App& app);
