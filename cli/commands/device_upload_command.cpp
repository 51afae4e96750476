#include "device_upload_command.h"

#include <cstdio>
#include <memory>
#include <sstream>

#include "device_models.h"
#include "program_messages.h"
#include "retry_wording.h"
#include "run_interruption.h"
#include "transfer_options.h"
#include "update_message.h"
#include "upload_events.h"

namespace {

struct DeviceUploadOptions {
    std::string address;
    std::string file;
    std::string device;
    std::string identity;
    TransferSettings transfer;
};

std::string IdentityText(const tftp_file_identity& identity) {
    return std::to_string(identity.size) + ":" + std::to_string(identity.modified) + ":" +
           std::to_string(identity.volume) + ":" + std::to_string(identity.file);
}

bool ParseIdentity(const std::string& text, tftp_file_identity* identity) {
    std::istringstream in(text);
    char colon[3] = {};
    in >> identity->size >> colon[0] >> identity->modified >> colon[1] >> identity->volume >>
        colon[2] >> identity->file;
    return !in.fail() && in.peek() == std::char_traits<char>::eof() && colon[0] == ':' &&
           colon[1] == ':' && colon[2] == ':';
}

void Send(const UploadEvent& event) {
    std::printf("%s\n", FormatUploadEvent(event).c_str());
    // The parent follows the upload as it goes, not when a buffer happens to fill.
    std::fflush(stdout);
}

// Tells the parent when the request goes out, each new percent and each retry.
class EventReporter : public UpdateHooks {
public:
    explicit EventReporter(tftp_retransmit retransmit) : retransmit_(retransmit) {}
    void BeforeTransfer() override { Send(UploadEvent()); }  // kWaiting

    static int Callback(int event, int value, const char* /*text*/, void* user) {
        auto* self = static_cast<EventReporter*>(user);
        UploadEvent sent;
        if (event == TFTP_EVENT_PROGRESS && value != self->percent_) {
            self->percent_ = value;
            self->moving_ = true;
            sent.kind = UploadEvent::kProgress;
            sent.percent = value;
            sent.bytes = tftp_transfer_bytes();
            Send(sent);
        } else if (event == TFTP_EVENT_TIMEOUT) {
            // The parent hears only of the time-outs that the operator is shown.
            if (!TimeoutIsNews(self->retransmit_, self->moving_, value)) {
                return 0;
            }
            // The next progress event is news again, even at the same percent.
            self->percent_ = -2;
            sent.kind = UploadEvent::kRetry;
            sent.retry = value;
            Send(sent);
        }
        return 0;
    }

private:
    tftp_retransmit retransmit_;
    bool moving_ = false;  // a block has gone through
    int percent_ = -2;
};

int RunDeviceUpload(const DeviceUploadOptions& o) {
    IgnoreInterruptions();
    tftp_file_identity checked;
    if (!ParseIdentity(o.identity, &checked)) {
        return UsageError(ProgramMessage(
            kDeviceUploadCommand, "--image-identity \"" + o.identity + "\" is not an identity"));
    }
    UpdateRequest request;
    request.firmware_path = o.file;
    request.address = o.address;
    request.device_name = o.device;
    request.transfer = o.transfer;
    EventReporter reporter(o.transfer.options.retransmit);
    request.callback = EventReporter::Callback;
    request.user = &reporter;
    const UpdateReport report =
        UploadCheckedFirmware(request, FindDeviceSignature(o.device), checked, &reporter);
    UploadEvent end;
    end.kind = UploadEvent::kEnd;
    end.outcome = UpdateOutcomeName(report.outcome);
    end.code = report.result;
    end.bytes = tftp_transfer_bytes();
    end.message = UpdateMessage(report);
    Send(end);
    return report.outcome == UpdateOutcome::kUpdated ? kExitSuccess : kExitFailure;
}

}  // namespace

std::vector<std::string> DeviceUploadArguments(const UpdateRequest& request,
                                               const tftp_file_identity& checked) {
    std::vector<std::string> arguments = {
        kDeviceUploadCommand,  "--address", request.address,     "--file",
        request.firmware_path, "--device",  request.device_name, "--image-identity",
        IdentityText(checked),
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
