#include "update_command.h"

#include <cstdio>
#include <memory>
#include <string>

#include "firmware_update.h"
#include "progress_bar.h"
#include "transfer_commands.h"

namespace {

struct UpdateOptions {
    std::string address;
    std::string file;
    std::string device;
    int32_t timeout_ms = TFTP_UPDATE_TIMEOUT_MS;
    int16_t retries = TFTP_UPDATE_RETRIES;
    tftp_retransmit retransmit = TFTP_RETRANSMIT_FIXED;
};

// The bar starts waiting only when the upload starts, after every check has passed.
class TerminalHooks : public UpdateHooks {
public:
    explicit TerminalHooks(ProgressBar* bar) : bar_(bar) {}
    void BeforeTransfer() override { bar_->Start(); }

private:
    ProgressBar* bar_;
};

int RunUpdate(const UpdateOptions& o) {
    UpdateRequest request;
    request.firmware_path = o.file;
    request.address = o.address;
    request.device_name = o.device;
    request.timeout_ms = o.timeout_ms;
    request.retries = o.retries;
    request.retransmit = o.retransmit;
    UpdateReport report;
    {
        // The bar ends its line when it goes, before the result is printed.
        ProgressBar bar(o.retries, o.retransmit);
        TerminalHooks hooks(&bar);
        request.callback = ProgressBar::Callback;
        request.user = &bar;
        report = RunFirmwareUpdate(request, &hooks);
    }
    if (report.outcome == UpdateOutcome::kUpdated) {
        std::printf("%s\n", report.text.c_str());
        return kExitSuccess;
    }
    std::string text = report.text;
    // The window's message gives the code only; here the device's own words follow it.
    const char* device_message = tftp_last_error_message();
    if (report.outcome == UpdateOutcome::kFailed && device_message != nullptr &&
        device_message[0] != '\0') {
        text += std::string(" The device reported: ") + device_message;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    return kExitFailure;
}

}  // namespace

Command AddUpdateCommand(CLI::App& app) {
    auto o = std::make_shared<UpdateOptions>();
    Command command;
    command.app = app.add_subcommand(
        "update",
        "Check a firmware image against its device model and upload it, as the window does");
    // Empty values are accepted here: they reach the same checks, and messages, as in the window.
    AddDeviceOptions(command.app, &o->address, &o->timeout_ms, &o->retries, &command.required);
    AddRetransmitOption(command.app, &o->retransmit);
    command.required.push_back(
        MarkRequired(command.app->add_option("--file", o->file, "Firmware image (*.bin)")));
    command.required.push_back(MarkRequired(command.app->add_option(
        "--device", o->device, "Device model: \"Kel Varuna NX\" or \"Kel Ora NX\"")));
    command.run = [o] { return RunUpdate(*o); };
    return command;
}
