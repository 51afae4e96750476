#include "run_fleet.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "address_list.h"
#include "device_models.h"
#include "earlier_report.h"
#include "parent_watch.h"
#include "record_file.h"
#include "run_interruption.h"
#include "sha256.h"
#include "site_records.h"
#include "update_message.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Why a run sends nothing at all: a message of the program's own, or a finding in the window's
// words. No message: the run goes ahead.
struct Refusal {
    bool own = true;
    std::string message;

    static Refusal Own(const std::string& message) { return {true, message}; }
    static Refusal Finding(const UpdateReport& report) { return {false, report.text}; }
    bool Refuses() const { return !message.empty(); }
};

// The report's facts about the image and the model, as far as they can be had. The image is read
// through an open that also says which file it was, so that the digest belongs to that file.
RunReport DescribeRun(const FleetRequest& o, tftp_file_identity* identity) {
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

// Whether the paths a and b name one file that is there (by two spellings, or through a link).
bool SameFile(const std::string& a, const std::string& b) {
    tftp_file_identity first;
    tftp_file_identity second;
    FILE* file = tftp_open_local_file(a.c_str(), &first, nullptr);
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    file = tftp_open_local_file(b.c_str(), &second, nullptr);
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return tftp_same_file(first, second);
}

// Why the report must not be written where it was asked for: it would take the place of a file
// the run reads (the image, the addresses file), which the operator would lose. Empty when it
// may.
std::string ReportOverInput(const FleetRequest& o) {
    const std::pair<const std::string*, const char*> inputs[] = {
        {&o.file, "the firmware file"},
        {&o.addresses_file, "the addresses file"},
    };
    for (const auto& [path, what] : inputs) {
        if (!o.report.empty() && !path->empty() && SameFile(o.report, *path)) {
            return "the report \"" + o.report + "\" would take the place of " + what + " \"" +
                   *path + "\"";
        }
    }
    return std::string();
}

UpdateRequest RequestFor(const FleetRequest& o, const std::string& address) {
    UpdateRequest request;
    request.firmware_path = o.file;
    request.address = address;
    request.device_name = o.device;
    request.transfer = o.transfer;
    return request;
}

// One run of update: its request, the report file made ready before anything is sent, and the
// devices once they are known.
struct Run {
    Run(const FleetRequest& request, FleetView* fleet_view) : o(request), view(fleet_view) {}

    const FleetRequest& o;
    FleetView* view;
    RunReportFile report_file;
    RunRecordFile record_file;  // with --records
    std::vector<std::string> addresses;
    EarlierRun earlier;  // with --retry-failed
    // The devices not sent the image because a record says they took it, as given.
    std::vector<std::string> skipped;
    // The digest of the image the skipped devices were found to hold: the one to send.
    std::string judged_sha256;

    bool WantsReport() const { return report_file.IsOpen() || record_file.IsOpen(); }

    // Writes the report and the site's record when they were asked for. A run whose record is
    // missing has not done all it was asked: it has failed, unless it was interrupted.
    FleetRun Finish(RunReport run, FleetEnd end) {
        run.skipped_by_record = skipped;
        FleetRun finished{end, run};
        // A dry run leaves the last run's record where it is.
        if (!WantsReport() || o.dry_run) {
            return finished;
        }
        std::string error;
        bool written = true;
        if (report_file.IsOpen() && !report_file.Write(run, &error)) {
            view->ProgramMessage(error);
            written = false;
        }
        if (record_file.IsOpen()) {
            if (record_file.Write(run, &error)) {
                view->Result("Record of this run: " + record_file.path());
            } else {
                view->ProgramMessage(error);
                written = false;
            }
        }
        if (!written && end == FleetEnd::kUpdated) {
            finished.end = FleetEnd::kFailed;
        }
        return finished;
    }

    // A run that sends nothing at all: the message once, and a report that says so, with every
    // device known so far not attempted.
    FleetRun Refuse(const Refusal& refusal, RunReport run = RunReport()) {
        if (refusal.own) {
            view->ProgramMessage(refusal.message);
        } else {
            view->Finding(refusal.message);
        }
        if (!WantsReport()) {
            return FleetRun{FleetEnd::kFailed, run};
        }
        if (run.image_path.empty()) {
            run = DescribeRun(o, nullptr);
        }
        run.refusal = refusal.message;
        run.devices.clear();
        const auto now = std::chrono::system_clock::now();
        for (const std::string& address : addresses) {
            DeviceRecord record;
            record.address = address;
            record.outcome = kResultNotAttempted;
            record.message = refusal.message;
            record.start = now;
            record.end = now;
            run.devices.push_back(record);
        }
        return Finish(run, FleetEnd::kFailed);
    }

    // The image's facts for the report, read from the very file that passed the checks
    // (checked), and with --retry-failed the earlier run's agreement with them: that run must
    // have sent this image for this model. *run gets the facts; the refusal, if any.
    Refusal DescribeCheckedImage(const tftp_file_identity& checked, RunReport* run) const {
        tftp_file_identity hashed;
        *run = DescribeRun(o, &hashed);
        if (!tftp_same_file(checked, hashed)) {
            // The digest would describe a file other than the one checked.
            return Refusal::Finding(ReportFirmwareFileChanged());
        }
        if (!judged_sha256.empty() && run->image_sha256 != judged_sha256) {
            // The devices skipped by their record hold another image than this file's now.
            return Refusal::Finding(ReportFirmwareFileChanged());
        }
        if (o.retry_failed.empty()) {
            return Refusal();
        }
        const std::string prefix = "the report \"" + o.retry_failed + "\" ";
        if (earlier.image_sha256 != run->image_sha256) {
            return Refusal::Own(prefix + "is of another image (SHA-256 " +
                                (earlier.image_sha256.empty() ? "unknown" : earlier.image_sha256) +
                                ") than \"" + o.file + "\" (SHA-256 " + run->image_sha256 +
                                "); nothing was sent");
        }
        const DeviceModel* model = FindDeviceModel(earlier.model);
        if (model == nullptr || model != FindDeviceModel(o.device)) {
            return Refusal::Own(prefix + "is of the model \"" + earlier.model + "\", not \"" +
                                o.device + "\"; nothing was sent");
        }
        return Refusal();
    }

    // The image and the model, checked once before anything is sent, then the facts of the very
    // file checked and the earlier run's agreement with them. *checked and *signature are those
    // of the upload.
    Refusal CheckImage(tftp_file_identity* checked, std::string* signature, RunReport* run) const {
        UpdateReport failure;
        if (!CheckFirmwareFile(o.file, checked, &failure) ||
            !CheckFirmwareModel(o.file, o.device, nullptr, signature, &failure)) {
            return Refusal::Finding(failure);
        }
        return DescribeCheckedImage(*checked, run);
    }

    // The devices a record says took this image for this model, which are not sent it again:
    // by their last record in the site's folder (--records, unless --force), and in a second pass
    // those the earlier report names updated. The image and the model are checked first; *run
    // gets their facts, and the uploads must send the image of the digest judged by.
    Refusal SkipByRecord(RunReport* run) {
        const bool by_folder = !o.records.empty() && !o.force;
        if (!by_folder && earlier.updated.empty()) {
            return Refusal();
        }
        tftp_file_identity checked;
        std::string signature;
        const Refusal refusal = CheckImage(&checked, &signature, run);
        if (refusal.Refuses()) {
            return refusal;
        }
        judged_sha256 = run->image_sha256;
        SiteRecords records;
        if (by_folder) {
            std::string error;
            if (!ReadSiteRecords(o.records, RecordedImage{run->image_sha256, o.device},
                                 record_file.name(), &records, &error)) {
                return Refusal::Own(error + "; nothing was sent");
            }
            for (const std::string& why : records.left_out) {
                view->ProgramMessage(why);
            }
        }
        std::vector<std::string> sent;
        std::vector<std::string> by_folder_skipped;
        for (const std::string& address : addresses) {
            (RecordOfImage(records, address).empty() ? sent : by_folder_skipped).push_back(address);
        }
        // A device of the earlier report that is also given to be sent is sent.
        std::set<std::string> sent_devices;
        for (const std::string& address : sent) {
            sent_devices.insert(DeviceKey(address));
        }
        std::vector<std::string> by_earlier_skipped;
        for (const std::string& address : earlier.updated) {
            if (sent_devices.count(DeviceKey(address)) == 0) {
                by_earlier_skipped.push_back(address);
            }
        }
        addresses = sent;
        ShowSkipped(by_folder_skipped, "By their last record in \"" + o.records + "\":",
                    [&](const std::string& address) {
                        return "its last record, \"" + RecordOfImage(records, address) +
                               "\" in \"" + o.records + "\", says it took this image for " +
                               run->model + " (--force sends it again)";
                    });
        ShowSkipped(by_earlier_skipped, "By \"" + o.retry_failed + "\":", [&](const std::string&) {
            return "\"" + o.retry_failed + "\" says it took this image for " + run->model;
        });
        skipped = by_folder_skipped;
        skipped.insert(skipped.end(), by_earlier_skipped.begin(), by_earlier_skipped.end());
        return Refusal();
    }

    // Each device skipped by its record. A dry run lists them with what it would send, on the
    // standard output, under a line that says by which records (heading), each address after a
    // beginning of its own that scripts can find; a run says why among its messages.
    void ShowSkipped(const std::vector<std::string>& devices, const std::string& heading,
                     const std::function<std::string(const std::string&)>& why) const {
        if (o.dry_run && !devices.empty()) {
            view->Result(heading);
        }
        for (const std::string& address : devices) {
            if (o.dry_run) {
                view->Result("Skipped by its record: " + address);
            } else {
                view->ProgramMessage(address + " is not sent the image: " + why(address));
            }
        }
    }

    // What CheckImage checks, and the one device's address, in the order and with the messages
    // of that device's update (UpdateOneDevice), up to its upload: the zone last, as the upload
    // looks it up.
    Refusal CheckOneDevice(tftp_file_identity* checked, std::string* signature,
                           RunReport* run) const {
        UpdateReport failure;
        std::string host;
        if (!CheckFirmwareFile(o.file, checked, &failure) ||
            !CheckDeviceAddress(addresses[0], &host, &failure) ||
            !CheckFirmwareModel(o.file, o.device, nullptr, signature, &failure)) {
            return Refusal::Finding(failure);
        }
        const Refusal refusal = DescribeCheckedImage(*checked, run);
        if (refusal.Refuses() || CheckDeviceZone(host, &failure)) {
            return refusal;
        }
        return Refusal::Finding(failure);
    }
};

// Progress of the one upload that runs in this process: the view, and the bytes sent so far for
// a run that is interrupted while it goes.
struct OneUploadProgress {
    OneUploadView* view;
    std::atomic<uint64_t> bytes{0};

    static int Callback(int event, int value, const char* text, void* user) {
        auto* self = static_cast<OneUploadProgress*>(user);
        if (event == TFTP_EVENT_PROGRESS) {
            self->bytes = tftp_transfer_bytes();
        }
        self->view->Event(event, value, text);
        return 0;
    }
};

// One device: the window's checks in the window's order and the window's messages. A failing
// check of the image or the model refuses the run, as it does for many devices; the address is
// this device's own.
FleetRun UpdateOneDevice(Run* update) {
    const FleetRequest& o = update->o;
    FleetView* view = update->view;
    const std::string& address = update->addresses[0];
    UpdateReport failure;
    tftp_file_identity checked;
    if (!CheckFirmwareFile(o.file, &checked, &failure)) {
        return update->Refuse(Refusal::Finding(failure));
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
        return update->Refuse(Refusal::Finding(failure));
    } else {
        if (update->WantsReport() || view->WantsImageDigest() || !o.retry_failed.empty()) {
            const Refusal refusal = update->DescribeCheckedImage(checked, &run);
            if (refusal.Refuses()) {
                return update->Refuse(refusal, run);
            }
        }
        std::unique_ptr<OneUploadView> upload = view->OneUpload(o.transfer);
        OneUploadProgress progress{upload.get()};
        request.callback = OneUploadProgress::Callback;
        request.user = &progress;
        const auto record_interrupted = [&](const char* message) {
            DeviceRecord interrupted = record;
            interrupted.outcome = kResultInterrupted;
            interrupted.message = message;
            interrupted.end = std::chrono::system_clock::now();
            interrupted.seconds = SecondsSince(started);
            interrupted.bytes_sent = progress.bytes;
            RunReport stopped = run;
            stopped.devices.push_back(interrupted);
            upload->Interrupted();
            view->Finding(interrupted.message);
            return update->Finish(stopped, FleetEnd::kInterrupted);
        };
        // Interrupted before the upload began (during the checks, or the process that started
        // the run had ended already): the device is not sent anything, as with many devices.
        if (RunInterrupted()) {
            const FleetRun stopped = record_interrupted("Not started: the run was interrupted.");
            InterruptionHandled();
            return stopped;
        }
        // The module cannot be stopped between two packets: an interruption records the device
        // as interrupted and ends the process, unless the upload has ended first.
        InterruptionWatch watch(
            [&] { record_interrupted("The run was interrupted before the upload ended."); });
        report = UploadCheckedFirmware(request, signature, checked, upload.get());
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
        view->Finding(record.message);
        return update->Finish(run, FleetEnd::kFailed);
    }
    view->Result(report.text);
    view->Updated(run, record);
    return update->Finish(run, FleetEnd::kUpdated);
}

// Many devices: the image and the model are checked once, before anything is sent anywhere;
// then each device gets the image in an upload of its own, several at a time, as the roll-out's
// rules allow.
FleetRun UpdateManyDevices(Run* update, const RolloutRules& rules) {
    const FleetRequest& o = update->o;
    tftp_file_identity checked;
    std::string signature;
    RunReport run;
    const Refusal refusal = update->CheckImage(&checked, &signature, &run);
    if (refusal.Refuses()) {
        return update->Refuse(refusal, run);
    }
    const auto arguments_for = [&o, &checked](const std::string& address) {
        return o.upload_arguments(RequestFor(o, address), checked);
    };
    {
        std::unique_ptr<DeviceProgress> progress =
            update->view->ManyUploads(update->addresses, o.transfer);
        run.devices = UploadToDevices(update->addresses, arguments_for, rules, progress.get());
    }
    update->view->Summary(run);
    bool all_updated = true;
    bool interrupted = false;
    for (const DeviceRecord& d : run.devices) {
        all_updated = all_updated && d.updated;
        interrupted = interrupted || d.outcome == kResultInterrupted;
    }
    if (interrupted) {
        update->view->ProgramMessage(
            "interrupted; the devices not finished were left as they were");
    }
    FleetRun finished = update->Finish(run, interrupted   ? FleetEnd::kInterrupted
                                            : all_updated ? FleetEnd::kUpdated
                                                          : FleetEnd::kFailed);
    InterruptionHandled();
    return finished;
}

// Every check an update would make, and nothing sent: what would be sent where, or the message
// the update would end with. The report's file was made ready (so its folder is checked) and is
// left unwritten: the last run's record stays.
FleetRun DryRun(Run* update) {
    const FleetRequest& o = update->o;
    tftp_file_identity checked;
    std::string signature;
    FleetRun run;
    const Refusal refusal = update->addresses.size() == 1
                                ? update->CheckOneDevice(&checked, &signature, &run.report)
                                : update->CheckImage(&checked, &signature, &run.report);
    if (refusal.Refuses()) {
        if (refusal.own) {
            update->view->ProgramMessage(refusal.message);
        } else {
            update->view->Finding(refusal.message);
        }
        return run;
    }
    update->view->Result("Would send \"" + o.file + "\" (" + std::to_string(run.report.image_size) +
                         " bytes, SHA-256 " + run.report.image_sha256 + ") as " + signature +
                         " to " + std::to_string(update->addresses.size()) + " device" +
                         (update->addresses.size() == 1 ? "" : "s") + ":");
    const auto now = std::chrono::system_clock::now();
    for (const std::string& address : update->addresses) {
        update->view->Result("  " + address);
        DeviceRecord record;
        record.address = address;
        record.outcome = kResultNotAttempted;
        record.message = "A dry run sends nothing.";
        record.start = now;
        record.end = now;
        run.report.devices.push_back(record);
    }
    update->view->Result("Nothing was sent (--dry-run).");
    run.end = FleetEnd::kUpdated;
    return run;
}

}  // namespace

FleetRun RunFleet(const FleetRequest& o, RolloutRules rules, FleetView* view) {
    CatchInterruptions();
    if (!rules.interrupted) {
        rules.interrupted = RunInterrupted;
    }
    Run update(o, view);
    std::string error = ReportOverInput(o);
    if (!error.empty()) {
        view->ProgramMessage(error + "; nothing was sent");
        return FleetRun();
    }
    // Before anything is read or sent: a report that cannot be written is found now, not after
    // every device was updated.
    if (!o.report.empty() && !update.report_file.Open(o.report, &error)) {
        view->ProgramMessage(error + "; nothing was sent");
        return FleetRun();
    }
    // The site's record likewise; its name is this run's from now on.
    if (!o.records.empty()) {
        bool missing = false;
        if (o.dry_run ? !CheckRecordsFolder(o.records, &missing, &error)
                      : !update.record_file.Open(o.records, std::chrono::system_clock::now(),
                                                 &missing, &error)) {
            view->ProgramMessage(error + "; nothing was sent");
            return FleetRun();
        }
        if (missing) {
            // A folder named wrong holds no record: said, as every device is then sent the image.
            view->ProgramMessage("the records folder \"" + o.records + "\" " +
                                 (o.dry_run ? "is not there; a run would make it, with no record"
                                            : "was not there and was made; it holds no record"));
        }
    }
    if (o.end_with_parent && !InterruptWhenParentEnds(&error)) {
        return update.Refuse(Refusal::Own(error + "; nothing was sent"));
    }
    update.addresses = o.addresses;
    // The devices of a file or an earlier report are not all known when it cannot be read: the
    // refusal's report lists none.
    if (!o.addresses_file.empty()) {
        std::vector<std::string> listed;
        if (!ReadAddressesFile(o.addresses_file, &listed, &error)) {
            update.addresses.clear();
            return update.Refuse(Refusal::Own(error));
        }
        update.addresses.insert(update.addresses.end(), listed.begin(), listed.end());
    }
    if (!o.retry_failed.empty()) {
        if (!ReadEarlierRun(o.retry_failed, &update.earlier, &error)) {
            update.addresses.clear();
            return update.Refuse(Refusal::Own(error + "; nothing was sent"));
        }
        // A run that sent nothing, or a report of no device, holds no result to go by: a
        // second pass over it would report success for devices never touched.
        const std::string earlier = "the report \"" + o.retry_failed + "\" ";
        if (!update.earlier.refusal.empty()) {
            update.addresses.clear();
            return update.Refuse(Refusal::Own(earlier + "is of a run that was refused (" +
                                              update.earlier.refusal +
                                              "), so no device has a result to retry; nothing "
                                              "was sent"));
        }
        if (update.earlier.named == 0) {
            update.addresses.clear();
            return update.Refuse(Refusal::Own(earlier + "names no device; nothing was sent"));
        }
        update.addresses.insert(update.addresses.end(), update.earlier.devices.begin(),
                                update.earlier.devices.end());
        if (update.addresses.empty()) {
            // They took the earlier run's image for its model: this one must be that one.
            RunReport run;
            const Refusal refusal = update.SkipByRecord(&run);
            if (refusal.Refuses()) {
                return update.Refuse(refusal, run);
            }
            view->Result("Every device of \"" + o.retry_failed +
                         "\" was updated; nothing was sent.");
            return update.Finish(run, FleetEnd::kUpdated);
        }
    }
    if (update.addresses.empty()) {
        return update.Refuse(
            Refusal::Own("the addresses file \"" + o.addresses_file + "\" names no device"));
    }
    if (update.addresses.size() > 1) {
        // Every address before any upload, as the duplicates: one typing mistake must not leave
        // a site half updated. A zone is looked up on this machine, so a zone that names no
        // interface is such a mistake; a name that does not resolve stays its device's own
        // failure (a name server may be down for a moment).
        for (const std::string& address : update.addresses) {
            std::string host;
            UpdateReport bad;
            if (!CheckDeviceAddress(address, &host, &bad) || !CheckDeviceZone(host, &bad)) {
                return update.Refuse(Refusal::Own("the address \"" + address + "\" is refused: " +
                                                  bad.text + " Nothing was sent."));
            }
        }
    }
    const std::string duplicate = FindDuplicateAddress(update.addresses);
    if (!duplicate.empty()) {
        return update.Refuse(Refusal::Own(duplicate + "; nothing was sent"));
    }
    RunReport checked;
    const Refusal refusal = update.SkipByRecord(&checked);
    if (refusal.Refuses()) {
        return update.Refuse(refusal, checked);
    }
    if (update.addresses.empty()) {
        view->Result(
            o.dry_run ? "Every device took this image already, by its record; nothing would "
                        "be sent."
                      : "Every device took this image already, by its record; nothing was sent.");
        return update.Finish(checked, FleetEnd::kUpdated);
    }
    if (o.dry_run) {
        return DryRun(&update);
    }
    if (update.addresses.size() == 1) {
        return UpdateOneDevice(&update);
    }
    return UpdateManyDevices(&update, rules);
}
