#include "update_command.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "address_list.h"
#include "device_models.h"
#include "device_upload_command.h"
#include "device_uploads.h"
#include "devices_overview.h"
#include "firmware_update.h"
#include "program_messages.h"
#include "progress_bar.h"
#include "retry_wording.h"
#include "run_report.h"
#include "sha256.h"
#include "summary_table.h"
#include "terminal.h"
#include "transfer_options.h"
#include "update_message.h"

namespace {

constexpr int kDefaultJobs = 4;
constexpr int kMaxJobs = 64;

struct UpdateOptions {
    std::vector<std::string> addresses;
    std::string addresses_file;
    std::string file;
    std::string device;
    std::string report;
    int jobs = kDefaultJobs;
    TransferSettings transfer;
};

// The bar starts waiting only when the upload starts, after every check has passed.
class TerminalHooks : public UpdateHooks {
public:
    explicit TerminalHooks(ProgressBar* bar) : bar_(bar) {}
    void BeforeTransfer() override { bar_->Start(); }

private:
    ProgressBar* bar_;
};

void PrintError(const std::string& text) {
    PrintFinding(text);
}

// The report's facts about the image and the model, as far as they can be had. The image is read
// through an open that also says which file it was, so that the digest belongs to that file.
RunReport DescribeRun(const UpdateOptions& o, tftp_file_identity* identity) {
    RunReport run;
    run.image_path = o.file;
    run.model = o.device;
    if (const DeviceModel* model = FindDeviceModel(o.device)) {
        run.model = model->display_name;
        run.signature = model->signature;
    }
    tftp_file_identity found;
    FILE* image = tftp_open_local_file(o.file.c_str(), &found, nullptr);
    if (image != nullptr) {
        run.image_sha256 = Sha256OfStream(image);
        std::fclose(image);
        run.image_known = !run.image_sha256.empty();
        run.image_size = found.size;
        if (identity != nullptr) {
            *identity = found;
        }
    }
    return run;
}

UpdateRequest RequestFor(const UpdateOptions& o, const std::string& address) {
    UpdateRequest request;
    request.firmware_path = o.file;
    request.address = address;
    request.device_name = o.device;
    request.transfer = o.transfer;
    return request;
}

// A record for a device that nothing was sent to, because a check of the whole run failed.
DeviceRecord NotSent(const std::string& address, const UpdateReport& failure,
                     std::chrono::system_clock::time_point when) {
    DeviceRecord record;
    record.address = address;
    record.outcome = UpdateOutcomeName(failure.outcome);
    record.code = failure.result;
    record.message = failure.text;
    record.start = when;
    record.end = when;
    return record;
}

// The line that ends an update of one device on a terminal: "16.0 MiB in 0.52 s, 30.8 MiB/s,
// SHA-256 9f86...".
std::string SentSummary(const RunReport& run, const DeviceRecord& record) {
    const double seconds = record.seconds > 0 ? record.seconds : 0;
    char timing[64];
    std::snprintf(timing, sizeof timing, " in %.2f s, ", seconds);
    const double rate = seconds > 0 ? static_cast<double>(record.bytes_sent) / seconds : 0;
    return FormatBytes(static_cast<double>(run.image_size)) + timing + FormatBytes(rate) +
           "/s, SHA-256 " + (run.image_known ? run.image_sha256 : "unknown");
}

// Writes the report when one was asked for. The run's exit code, or a failure when the report
// could not be written: a run whose record is missing has not done all it was asked to.
int Finish(const UpdateOptions& o, const RunReport& run, int exit_code) {
    if (o.report.empty()) {
        return exit_code;
    }
    std::string error;
    if (!WriteRunReport(o.report, run, &error)) {
        PrintProgramMessage("update", error);
        return kExitFailure;
    }
    return exit_code;
}

// One device: the window's checks in the window's order, the progress bar on a terminal and the
// window's messages. On a terminal a line on what was sent
// follows success.
int UpdateOneDevice(const UpdateOptions& o, const std::string& address) {
    const bool terminal = StderrIsTerminal();
    RunReport run;
    if (!o.report.empty() || terminal) {
        run = DescribeRun(o, nullptr);
    }
    UpdateRequest request = RequestFor(o, address);
    DeviceRecord record;
    record.address = address;
    record.start = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    UpdateReport report;
    {
        // The bar ends its line when it goes, before the result is printed.
        ProgressBar bar(o.transfer.retries, o.transfer.retransmit);
        TerminalHooks hooks(&bar);
        request.callback = ProgressBar::Callback;
        request.user = &bar;
        report = RunFirmwareUpdate(request, &hooks);
    }
    record.end = std::chrono::system_clock::now();
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    record.updated = report.outcome == UpdateOutcome::kUpdated;
    record.outcome = UpdateOutcomeName(report.outcome);
    record.code = report.result;
    record.message = UpdateMessage(report);
    record.bytes_sent = tftp_transfer_bytes();
    run.devices.push_back(record);
    if (!record.updated) {
        PrintError(record.message);
        return Finish(o, run, kExitFailure);
    }
    std::printf("%s\n", report.text.c_str());
    if (terminal) {
        std::fflush(stdout);
        PrintError(SentSummary(run, record));
    }
    return Finish(o, run, kExitSuccess);
}

// Many devices: the image and the model are checked once, before anything is sent anywhere;
// then each device gets the image in an upload of its own, several at a time.
int UpdateManyDevices(const UpdateOptions& o, const std::vector<std::string>& addresses) {
    UpdateReport failure;
    tftp_file_identity checked;
    std::string signature;
    bool passed = CheckFirmwareFile(o.file, &checked, &failure) &&
                  CheckFirmwareModel(o.file, o.device, nullptr, &signature, &failure);
    tftp_file_identity hashed;
    RunReport run = DescribeRun(o, &hashed);
    if (passed && !tftp_same_file(checked, hashed)) {
        // The digest would describe a file other than the one checked.
        failure = ReportFirmwareFileChanged();
        passed = false;
    }
    if (!passed) {
        PrintError(failure.text);
        const auto now = std::chrono::system_clock::now();
        for (const std::string& address : addresses) {
            run.devices.push_back(NotSent(address, failure, now));
        }
        return Finish(o, run, kExitFailure);
    }
    DevicesOverview overview(addresses, RetriesToName(o.transfer.retries, o.transfer.retransmit));
    const auto arguments_for = [&o, &checked](const std::string& address) {
        return DeviceUploadArguments(RequestFor(o, address), checked);
    };
    run.devices = UploadToDevices(addresses, arguments_for, o.jobs, &overview);
    std::fputs(FormatSummaryTable(run.devices).c_str(), stdout);
    std::fflush(stdout);
    bool all_updated = true;
    for (const DeviceRecord& d : run.devices) {
        all_updated = all_updated && d.updated;
    }
    return Finish(o, run, all_updated ? kExitSuccess : kExitFailure);
}

int RunUpdate(const UpdateOptions& o) {
    if (o.addresses.empty() && o.addresses_file.empty()) {
        return UsageError("vennic-cli update: --address or --addresses-file is required");
    }
    std::vector<std::string> addresses = o.addresses;
    if (!o.addresses_file.empty()) {
        std::string error;
        if (!ReadAddressesFile(o.addresses_file, &addresses, &error)) {
            PrintError("vennic-cli update: " + error);
            return kExitFailure;
        }
    }
    if (addresses.empty()) {
        PrintError("vennic-cli update: the addresses file \"" + o.addresses_file +
                   "\" names no device");
        return kExitFailure;
    }
    const std::string duplicate = FindDuplicateAddress(addresses);
    if (!duplicate.empty()) {
        PrintError("vennic-cli update: " + duplicate + "; nothing was sent");
        return kExitFailure;
    }
    if (addresses.size() == 1) {
        return UpdateOneDevice(o, addresses[0]);
    }
    return UpdateManyDevices(o, addresses);
}

}  // namespace

Command AddUpdateCommand(CLI::App& app) {
    auto o = std::make_shared<UpdateOptions>();
    Command command;
    command.app = app.add_subcommand(
        "update",
        "Check a firmware image against its device model and upload it, as the window does");
    // Empty values are accepted here: they reach the same checks, and messages, as in the window.
    command.app
        ->add_option("--address", o->addresses,
                     "Device address: HOST or HOST:PORT (port 69); repeat it for more devices "
                     "(required unless --addresses-file)")
        ->allow_extra_args(false);
    command.app->add_option(
        "--addresses-file", o->addresses_file,
        "File of device addresses, one a line; blank lines and # comments are ignored");
    AddTransferOptions(command.app, &o->transfer);
    command.required.push_back(
        MarkRequired(command.app->add_option("--file", o->file, "Firmware image (*.bin)")));
    command.required.push_back(MarkRequired(
        command.app
            ->add_option("--device", o->device, "Device model: \"Kel Varuna NX\" or \"Kel Ora NX\"")
            ->check(DeviceModelName())));
    command.app->add_option("--jobs", o->jobs, "Devices updated at the same time")
        ->transform(DecimalInRange(1, kMaxJobs))
        ->capture_default_str();
    command.app->add_option(
        "--report", o->report,
        "Write what was done to this file, as JSON (written whole or not at all)");
    command.run = [o] { return RunUpdate(*o); };
    return command;
}
