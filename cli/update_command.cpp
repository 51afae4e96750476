#include "update_command.h"

#include <cstdio>
#include <filesystem>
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
    int32_t timeout_ms = 1000;
    int16_t retries = 15;
};

uint64_t FileSize(const std::string& utf8_path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(std::filesystem::u8path(utf8_path), error);
    return error ? 0 : size;
}

int RunUpdate(const UpdateOptions& o) {
    UpdateRequest request;
    request.firmware_path = o.file;
    request.address = o.address;
    request.device_name = o.device;
    request.timeout_ms = o.timeout_ms;
    request.retries = o.retries;
    UpdateReport report;
    {
        // The bar ends its line when it goes, before the result is printed.
        ProgressBar bar(FileSize(o.file));
        request.callback = ProgressBar::Callback;
        request.user = &bar;
        report = RunFirmwareUpdate(request);
    }
    if (report.outcome == UpdateOutcome::kUpdated) {
        std::printf("%s\n", report.text.c_str());
        return 0;
    }
    std::fprintf(stderr, "%s\n", report.text.c_str());
    return 1;
}

}  // namespace

void AddUpdateCommand(CLI::App& app, int* exit_code) {
    auto o = std::make_shared<UpdateOptions>();
    CLI::App* update = app.add_subcommand(
        "update",
        "Check a firmware image against its device model and upload it, as the window does");
    // Empty values are accepted here: they reach the same checks, and messages, as in the window.
    AddDeviceOptions(update, &o->address, &o->timeout_ms, &o->retries);
    update->add_option("--file", o->file, "Firmware image (*.bin)")->required();
    update->add_option("--device", o->device, "Device model: \"Kel Varuna NX\" or \"Kel Ora NX\"")
        ->required();
    update->callback([o, exit_code] { *exit_code = RunUpdate(*o); });
}
