#include "update_command.h"

#include <atomic>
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
#include "earlier_report.h"
#include "firmware_update.h"
#include "pasted_text.h"
#include "program_messages.h"
#include "progress_bar.h"
#include "retry_wording.h"
#include "run_interruption.h"
#include "run_report.h"
#include "sha256.h"
#include "summary_table.h"
#include "terminal.h"
#include "transfer_options.h"
#include "update_message.h"

namespace {

constexpr int kDefaultJobs = 4;
constexpr int kMaxJobs = 64;
constexpr int kMaxStage = 1000000;

struct UpdateOptions {
    std::vector<std::string> addresses;
    std::string addresses_file;
    std::string retry_failed;
    std::string file;
    std::string device;
    std::string report;
    int jobs = kDefaultJobs;
    int canary = 0;
    int max_failures = 0;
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

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

// One run of update: its options, the report file made ready before anything is sent, and the
// devices once they are known.
struct UpdateRun {
    explicit UpdateRun(const UpdateOptions& options) : o(options) {}

    const UpdateOptions& o;
    RunReportFile report_file;
    std::vector<std::string> addresses;
    EarlierRun earlier;  // with --retry-failed

    bool WantsReport() const { return report_file.IsOpen(); }

    // Writes the report when one was asked for. The run's exit code, or a failure when the
    // report could not be written: a run whose record is missing has not done all it was asked.
    int Finish(const RunReport& run, int exit_code) {
        if (!WantsReport()) {
            return exit_code;
        }
        std::string error;
        if (!report_file.Write(run, &error)) {
            PrintProgramMessage("update", error);
            return exit_code == kExitSuccess ? kExitFailure : exit_code;
        }
        return exit_code;
    }

    // A run that sends nothing at all: message once on stderr (one of vennic-cli's own, or a
    // finding in the window's words), and a report that says so, with every device known so far
    // not attempted. Exit 1.
    int Refuse(bool own, const std::string& message, RunReport run) {
        if (own) {
            PrintProgramMessage("update", message);
        } else {
            PrintFinding(message);
        }
        if (!WantsReport()) {
            return kExitFailure;
        }
        if (run.image_path.empty()) {
            run = DescribeRun(o, nullptr);
        }
        run.refusal = message;
        run.devices.clear();
        const auto now = std::chrono::system_clock::now();
        for (const std::string& address : addresses) {
            DeviceRecord record;
            record.address = address;
            record.outcome = kResultNotAttempted;
            record.message = message;
            record.start = now;
            record.end = now;
            run.devices.push_back(record);
        }
        return Finish(run, kExitFailure);
    }
    // A refusal in the window's words.
    int Refuse(const UpdateReport& failure, const RunReport& run = RunReport()) {
        return Refuse(false, failure.text, run);
    }
    // A refusal of vennic-cli's own.
    int Refuse(const std::string& message, const RunReport& run = RunReport()) {
        return Refuse(true, message, run);
    }

    // With --retry-failed, the earlier run must have sent this image for this model; an empty
    // string when it did (or without that option), else why not.
    std::string RetryMismatch(const RunReport& run) const {
        if (o.retry_failed.empty()) {
            return std::string();
        }
        const std::string prefix = "the report \"" + o.retry_failed + "\" ";
        if (earlier.image_sha256 != run.image_sha256) {
            return prefix + "is of another image (SHA-256 " +
                   (earlier.image_sha256.empty() ? "unknown" : earlier.image_sha256) + ") than \"" +
                   o.file + "\" (SHA-256 " + run.image_sha256 + "); nothing was sent";
        }
        const DeviceModel* model = FindDeviceModel(earlier.model);
        if (model == nullptr || model != FindDeviceModel(o.device)) {
            return prefix + "is of the model \"" + earlier.model + "\", not \"" + o.device +
                   "\"; nothing was sent";
        }
        return std::string();
    }
};

// Progress of the one upload that runs in this process: the bar, and the bytes sent so far for
// a run that is interrupted while it goes.
struct OneUploadProgress {
    ProgressBar* bar;
    std::atomic<uint64_t> bytes{0};

    static int Callback(int event, int value, const char* text, void* user) {
        auto* self = static_cast<OneUploadProgress*>(user);
        if (event == TFTP_EVENT_PROGRESS) {
            self->bytes = tftp_transfer_bytes();
        }
        return ProgressBar::Callback(event, value, text, self->bar);
    }
};

// One device: the window's checks in the window's order, the progress bar on a terminal and the
// window's messages. A failing check of the image or the model refuses the run, as it does for
// many devices; the address is this device's own. On a terminal a line on what was sent
// follows success.
int UpdateOneDevice(UpdateRun* update) {
    const UpdateOptions& o = update->o;
    const std::string& address = update->addresses[0];
    const bool terminal = StderrIsTerminal();
    UpdateReport failure;
    tftp_file_identity checked;
    if (!CheckFirmwareFile(o.file, &checked, &failure)) {
        return update->Refuse(failure);
    }
    UpdateRequest request = RequestFor(o, address);
    DeviceRecord record;
    record.address = address;
    record.start = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    std::string host;
    std::string signature;
    RunReport run;
    UpdateReport report;
    if (!CheckDeviceAddress(address, &host, &report)) {
        // The device's own failure, as the window words it; nothing was sent.
    } else if (!CheckFirmwareModel(o.file, o.device, nullptr, &signature, &failure)) {
        return update->Refuse(failure);
    } else {
        if (update->WantsReport() || terminal || !o.retry_failed.empty()) {
            // The digest describes the file that was checked, or there is none.
            tftp_file_identity hashed;
            run = DescribeRun(o, &hashed);
            if (!tftp_same_file(checked, hashed)) {
                return update->Refuse(ReportFirmwareFileChanged(), run);
            }
            const std::string mismatch = update->RetryMismatch(run);
            if (!mismatch.empty()) {
                return update->Refuse(mismatch, run);
            }
        }
        // The bar ends its line when it goes, before the result is printed.
        ProgressBar bar(o.transfer.retries, o.transfer.retransmit);
        TerminalHooks hooks(&bar);
        OneUploadProgress progress{&bar};
        request.callback = OneUploadProgress::Callback;
        request.user = &progress;
        // The module cannot be stopped between two packets: an interruption records the device
        // as interrupted and ends the process, unless the upload has ended first.
        InterruptionWatch watch([&] {
            DeviceRecord interrupted = record;
            interrupted.outcome = kResultInterrupted;
            interrupted.message = "The run was interrupted before the upload ended.";
            interrupted.end = std::chrono::system_clock::now();
            interrupted.seconds = SecondsSince(started);
            interrupted.bytes_sent = progress.bytes;
            RunReport stopped = run;
            stopped.devices.push_back(interrupted);
            if (terminal) {
                std::fputs("\n", stderr);  // below the progress line
            }
            PrintError(interrupted.message);
            update->Finish(stopped, kExitInterrupted);
        });
        report = UploadCheckedFirmware(request, signature, checked, &hooks);
    }
    if (run.image_path.empty() && update->WantsReport()) {
        run = DescribeRun(o, nullptr);
    }
    record.end = std::chrono::system_clock::now();
    record.seconds = SecondsSince(started);
    record.updated = report.outcome == UpdateOutcome::kUpdated;
    record.outcome = UpdateOutcomeName(report.outcome);
    record.code = report.result;
    record.message = UpdateMessage(report);
    record.bytes_sent = tftp_transfer_bytes();
    run.devices.push_back(record);
    if (!record.updated) {
        PrintError(record.message);
        return update->Finish(run, kExitFailure);
    }
    std::printf("%s\n", report.text.c_str());
    if (terminal) {
        std::fflush(stdout);
        PrintError(SentSummary(run, record));
    }
    return update->Finish(run, kExitSuccess);
}

// Many devices: the image and the model are checked once, before anything is sent anywhere;
// then each device gets the image in an upload of its own, several at a time, as the roll-out's
// rules allow.
int UpdateManyDevices(UpdateRun* update) {
    const UpdateOptions& o = update->o;
    UpdateReport failure;
    tftp_file_identity checked;
    std::string signature;
    if (!CheckFirmwareFile(o.file, &checked, &failure) ||
        !CheckFirmwareModel(o.file, o.device, nullptr, &signature, &failure)) {
        return update->Refuse(failure);
    }
    tftp_file_identity hashed;
    RunReport run = DescribeRun(o, &hashed);
    if (!tftp_same_file(checked, hashed)) {
        // The digest would describe a file other than the one checked.
        return update->Refuse(ReportFirmwareFileChanged(), run);
    }
    const std::string mismatch = update->RetryMismatch(run);
    if (!mismatch.empty()) {
        return update->Refuse(mismatch, run);
    }
    DevicesOverview overview(update->addresses,
                             RetriesToName(o.transfer.retries, o.transfer.retransmit));
    const auto arguments_for = [&o, &checked](const std::string& address) {
        return DeviceUploadArguments(RequestFor(o, address), checked);
    };
    RolloutRules rules;
    rules.jobs = o.jobs;
    rules.canary = static_cast<size_t>(o.canary);
    rules.max_failures = static_cast<size_t>(o.max_failures);
    rules.interrupted = RunInterrupted;
    run.devices = UploadToDevices(update->addresses, arguments_for, rules, &overview);
    std::fputs(FormatSummaryTable(run.devices).c_str(), stdout);
    std::fflush(stdout);
    bool all_updated = true;
    bool interrupted = false;
    for (const DeviceRecord& d : run.devices) {
        all_updated = all_updated && d.updated;
        interrupted = interrupted || d.outcome == kResultInterrupted;
    }
    if (interrupted) {
        PrintProgramMessage("update",
                            "interrupted; the devices not finished were left as they were");
    }
    const int code = update->Finish(run, interrupted   ? kExitInterrupted
                                         : all_updated ? kExitSuccess
                                                       : kExitFailure);
    InterruptionHandled();
    return code;
}

int RunUpdate(const UpdateOptions& o) {
    if (o.addresses.empty() && o.addresses_file.empty() && o.retry_failed.empty()) {
        return UsageError(
            ProgramMessage("update", "--address, --addresses-file or --retry-failed is required"));
    }
    CatchInterruptions();
    UpdateRun update(o);
    std::string error;
    // Before anything is read or sent: a report that cannot be written is found now, not after
    // every device was updated.
    if (!o.report.empty() && !update.report_file.Open(o.report, &error)) {
        PrintProgramMessage("update", error + "; nothing was sent");
        return kExitFailure;
    }
    update.addresses = o.addresses;
    // The devices of a file or an earlier report are not all known when it cannot be read: the
    // refusal's report lists none.
    if (!o.addresses_file.empty()) {
        std::vector<std::string> listed;
        if (!ReadAddressesFile(o.addresses_file, &listed, &error)) {
            update.addresses.clear();
            return update.Refuse(error);
        }
        update.addresses.insert(update.addresses.end(), listed.begin(), listed.end());
    }
    if (!o.retry_failed.empty()) {
        if (!ReadEarlierRun(o.retry_failed, &update.earlier, &error)) {
            update.addresses.clear();
            return update.Refuse(error + "; nothing was sent");
        }
        update.addresses.insert(update.addresses.end(), update.earlier.devices.begin(),
                                update.earlier.devices.end());
        if (update.addresses.empty()) {
            std::printf("Every device of \"%s\" was updated; nothing was sent.\n",
                        o.retry_failed.c_str());
            return update.Finish(DescribeRun(o, nullptr), kExitSuccess);
        }
    }
    if (update.addresses.empty()) {
        return update.Refuse("the addresses file \"" + o.addresses_file + "\" names no device");
    }
    const std::string duplicate = FindDuplicateAddress(update.addresses);
    if (!duplicate.empty()) {
        return update.Refuse(duplicate + "; nothing was sent");
    }
    if (update.addresses.size() == 1) {
        return UpdateOneDevice(&update);
    }
    return UpdateManyDevices(&update);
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
        ->type_name(kAddressValue)
        ->allow_extra_args(false);
    command.app
        ->add_option("--addresses-file", o->addresses_file,
                     "File of device addresses, one a line; blank lines and # comments are ignored")
        ->type_name(kFileValue);
    AddTransferOptions(command.app, &o->transfer);
    command.required.push_back(
        MarkRequired(command.app->add_option("--file", o->file, "Firmware image (*.bin)")
                         ->type_name(kFirmwareValue)));
    command.required.push_back(MarkRequired(
        command.app
            ->add_option("--device", o->device, "Device model: \"Kel Varuna NX\" or \"Kel Ora NX\"")
            ->type_name(kModelValue)
            ->check(DeviceModelName())));
    command.app->add_option("--jobs", o->jobs, "Devices updated at the same time")
        ->transform(DecimalInRange(1, kMaxJobs))
        ->capture_default_str();
    command.app
        ->add_option("--report", o->report,
                     "Write what was done to this file, as JSON (written whole or not at all)")
        ->type_name(kFileValue);
    command.app
        ->add_option("--canary", o->canary,
                     "Update the first N devices first; the others only if all N were updated")
        ->type_name("N")
        ->transform(DecimalInRange(1, kMaxStage));
    command.app
        ->add_option("--max-failures", o->max_failures,
                     "Start no further upload once N devices have failed")
        ->type_name("N")
        ->transform(DecimalInRange(1, kMaxStage));
    command.app
        ->add_option("--retry-failed", o->retry_failed,
                     "Update again the devices of this earlier report that were not updated")
        ->type_name(kReportValue);
    command.run = [o] {
        // A pasted path is read as the window reads it, once, for every device and the report.
        o->file = UsableFirmwarePath(o->file);
        return RunUpdate(*o);
    };
    return command;
}
