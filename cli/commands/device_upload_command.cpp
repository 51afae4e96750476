/*
 * Holds both ends of one command line: DeviceUploadArguments writes the words a parent process
 * passes, and AddDeviceUploadCommand registers the options that read them back in the child. The
 * parsed values land in a shared DeviceUploadOptions, from which RunDeviceUpload builds the
 * request for UploadForParent. An option changed on one side must change on the other, or the
 * child cannot parse what its parent wrote.
 */
#include "device_upload_command.h"

#include <memory>

#include "device_upload.h"
#include "program_messages.h"
#include "transfer_options.h"

namespace {

struct DeviceUploadOptions {
    std::string address;
    std::string file;
    std::string device;
    std::string identity;
    TransferSettings transfer;
};

int RunDeviceUpload(const DeviceUploadOptions& o) {
    // The identity travels as text, so it is parsed before the upload starts; text that does not
    // parse ends as a usage error.
    tftp_file_identity checked;
    if (!ParseImageIdentity(o.identity, &checked)) {
        return UsageError(ProgramMessage(
            kDeviceUploadCommand, "--image-identity \"" + o.identity + "\" is not an identity"));
    }
    UpdateRequest request;
    request.firmware_path = o.file;
    request.address = o.address;
    request.device_name = o.device;
    request.transfer = o.transfer;
    return UploadForParent(request, checked) ? kExitSuccess : kExitFailure;
}

}  // namespace

std::vector<std::string> DeviceUploadArguments(const UpdateRequest& request,
                                               const tftp_file_identity& checked) {
    // Each value is an element of its own, so a path or a model name with blanks needs no quoting
    // here.
    std::vector<std::string> arguments = {
        kDeviceUploadCommand,       "--address", request.address,     "--file",
        request.firmware_path,      "--device",  request.device_name, "--image-identity",
        ImageIdentityText(checked),
    };
    const std::vector<std::string> transfer = TransferArguments(request.transfer);
    arguments.insert(arguments.end(), transfer.begin(), transfer.end());
    return arguments;
}

Command AddDeviceUploadCommand(CLI::App& app) {
    auto o = std::make_shared<DeviceUploadOptions>();
    Command command;
    // No group: the command is vennic-cli's own business and stays out of the help.
    command.app = app.add_subcommand(kDeviceUploadCommand, "")->group("");
    command.required.push_back(command.app->add_option("--address", o->address));
    command.required.push_back(command.app->add_option("--file", o->file));
    command.required.push_back(command.app->add_option("--device", o->device));
    command.required.push_back(command.app->add_option("--image-identity", o->identity));
    AddTransferOptions(command.app, &o->transfer);
    command.run = [o] { return RunDeviceUpload(*o); };
    return command;
}
