/*
 * Turns the words after update into one fleet run, and the way that run ended into an exit status.
 * AddUpdateCommand binds the options to a shared UpdateOptions, whose FleetRequest is filled in
 * directly by the parse. After the parse, the run function completes the request, and RunUpdate
 * passes it to RunFleet with the rollout rules and a terminal view.
 */
#include "update_command.h"

#include <memory>
#include <string>
#include <vector>

#include "device_upload_command.h"
#include "pasted_text.h"
#include "program_messages.h"
#include "run_fleet.h"
#include "run_interruption.h"
#include "terminal_run_view.h"
#include "transfer_options.h"

namespace {

constexpr int kDefaultJobs = 4;
constexpr int kMaxJobs = 64;
// Upper limit of --canary and --max-failures. It fits an int, so a number that passes the range
// check fits its field too.
constexpr int kMaxStage = 1000000;

// The three numbers are kept as int for the parse and become RolloutRules in RunUpdate. A canary
// or max_failures of 0 means that the option was not given: the command line accepts only 1 and
// up.
struct UpdateOptions {
    FleetRequest request;
    int jobs = kDefaultJobs;
    int canary = 0;
    int max_failures = 0;
};

int RunUpdate(const UpdateOptions& o) {
    const FleetRequest& request = o.request;
    // Any one of the three is enough, so none of them can be marked as required on its own; the
    // need for at least one is checked here, after the parse.
    if (request.addresses.empty() && request.addresses_file.empty() &&
        request.retry_failed.empty()) {
        return UsageError(
            ProgramMessage("update", "--address, --addresses-file or --retry-failed is required"));
    }
    RolloutRules rules;
    rules.jobs = o.jobs;
    // The value is 0 or from 1 to kMaxStage, so the cast never meets a negative number, which
    // would become a huge count.
    rules.canary = static_cast<size_t>(o.canary);
    rules.max_failures = static_cast<size_t>(o.max_failures);
    TerminalRunView view("update");
    switch (RunFleet(request, rules, &view).end) {
        case FleetEnd::kUpdated:
            return kExitSuccess;
        case FleetEnd::kInterrupted:
            return kExitInterrupted;
        // An end that is not named above counts as a failure, so only kUpdated can give the exit
        // status of success.
        case FleetEnd::kFailed:
        default:
            return kExitFailure;
    }
}

}  // namespace

Command AddUpdateCommand(CLI::App& app) {
    // Shared with the run function below: the options write into these fields during the parse,
    // which comes after this function has returned.
    auto o = std::make_shared<UpdateOptions>();
    Command command;
    command.app = app.add_subcommand(
        "update",
        "Check a firmware image against its device model and upload it, as the window does");
    // Empty values are accepted here: they reach the same checks, and messages, as in the window.
    command.app
        ->add_option("--address", o->request.addresses,
                     "Device address: HOST, HOST:PORT, [IPV6]:PORT or IPV6 (port 69); repeat "
                     "it for more devices (required unless --addresses-file)")
        ->type_name(kAddressValue)
        ->allow_extra_args(false);
    command.app
        ->add_option("--addresses-file", o->request.addresses_file,
                     "File of device addresses, one a line; blank lines and # comments are ignored")
        ->type_name(kFileValue);
    // Parsed into the request itself, from which DeviceUploadArguments writes the same settings
    // out again for the process of an upload.
    AddTransferOptions(command.app, &o->request.transfer);
    command.required.push_back(
        MarkRequired(command.app->add_option("--file", o->request.file, "Firmware image (*.bin)")
                         ->type_name(kFirmwareValue)));
    command.required.push_back(
        MarkRequired(command.app
                         ->add_option("--device", o->request.device,
                                      "Device model: \"Kel Varuna NX\" or \"Kel Ora NX\"")
                         ->type_name(kModelValue)
                         ->check(DeviceModelName())));
    command.app->add_option("--jobs", o->jobs, "Devices updated at the same time")
        ->transform(DecimalInRange(1, kMaxJobs))
        ->capture_default_str();
    command.app
        ->add_option("--report", o->request.report,
                     "Write what was done to this file, as JSON (written whole or not at all)")
        ->type_name(kFileValue);
    // No default is shown for this option or for --max-failures: their 0 stands for "not given"
    // and could not be typed.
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
        ->add_option("--retry-failed", o->request.retry_failed,
                     "Update again the devices of this earlier report that were not updated")
        ->type_name(kReportValue);
    command.app
        ->add_option("--records", o->request.records,
                     "Keep the site's records in this folder: each run's report as a new file, "
                     "and no device sent the image its last record says it took for this model")
        ->type_name(kFolderValue);
    command.app->add_flag("--force", o->request.force,
                          "Send to every device, whatever its records in --records say");
    command.app->add_flag(
        "--dry-run", o->request.dry_run,
        "Run every check of the update and say what would be sent where; send nothing");
    command.app->add_flag("--end-with-parent", o->request.end_with_parent,
                          "End as on Ctrl-C, the report written, when the process that started "
                          "this one ends");
    command.run = [o] {
        // A pasted path is read as the window reads it, once, for every device and the report.
        o->request.file = UsableFirmwarePath(o->request.file);
        // Passed as a function because the words of a child's command line can be written only
        // once its device's address and the checked image's identity are known.
        o->request.upload_arguments = DeviceUploadArguments;
        return RunUpdate(*o);
    };
    return command;
}
