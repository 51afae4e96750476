/*
 * Works out which devices hold an image by replaying a folder's reports from the earliest run to
 * the latest. RecordNames lists and sorts the files, and ReadSiteRecords lets each report
 * overwrite what earlier ones said of its devices, then keeps those whose last word was that they
 * took it. RecordOfImage looks an address up in that result by the same DeviceKey.
 */
#include "site_records.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "address_list.h"
#include "ascii_text.h"
#include "device_models.h"
#include "earlier_report.h"
#include "record_names.h"

namespace {

namespace fs = std::filesystem;

// An empty digest matches nothing, so a report without one never counts as having taken the image.
bool SameDigest(const std::string& a, const std::string& b) {
    return !a.empty() && ascii_equals_ignoring_case(a.data(), a.size(), b.c_str());
}

// Compares table entries, not spellings; a name that is not in the table matches nothing, not even
// itself.
bool SameModel(const std::string& a, const std::string& b) {
    const DeviceModel* model = FindDeviceModel(a);
    return model != nullptr && model == FindDeviceModel(b);
}

// The names of the records in folder but own, in the order of their runs. False with *error when
// the folder cannot be listed.
bool RecordNames(const std::string& folder, const std::string& own, std::vector<std::string>* names,
                 std::string* error) {
    std::error_code ec;
    const fs::path path = fs::u8path(folder);
    if (!fs::exists(path, ec) && !ec) {
        return true;
    }
    fs::directory_iterator entry(path, ec);
    // increment(ec) reports a failure through ec where ++ would throw; the loop then stops, and
    // the check below rejects the partial list.
    for (; !ec && entry != fs::directory_iterator(); entry.increment(ec)) {
        const std::string name = entry->path().filename().u8string();
        if (IsRecordName(name) && name != own) {
            names->push_back(name);
        }
    }
    if (ec) {
        *error = "the records folder \"" + folder + "\" cannot be read";
        return false;
    }
    // Directory order is unspecified, and the caller relies on later runs coming last.
    std::sort(names->begin(), names->end(), RecordRunsBefore);
    return true;
}

}  // namespace

bool ReadSiteRecords(const std::string& folder, const RecordedImage& image, const std::string& own,
                     SiteRecords* records, std::string* error) {
    std::vector<std::string> names;
    if (!RecordNames(folder, own, &names, error)) {
        return false;
    }
    std::map<std::string, std::string> last;  // device -> its last record, if it took the image
    for (const std::string& name : names) {
        const std::string path = (fs::u8path(folder) / fs::u8path(name)).u8string();
        std::error_code ec;
        EarlierRun run;
        std::string why;
        if (fs::is_regular_file(fs::u8path(path), ec) && fs::file_size(fs::u8path(path), ec) == 0) {
            // The name a run holds while it goes, or one that ended before writing its record.
            why = "\"" + path + "\" is empty (its run has not ended, or ended before writing it)";
        } else if (!ReadEarlierRun(path, &run, &why)) {
            // why says so.
        } else if (!run.refusal.empty()) {
            // Skipped without a note, so what earlier records say of its devices still stands.
            continue;
        }
        // Only why is tested here, so a failed ReadEarlierRun has to have filled it.
        if (!why.empty()) {
            records->left_out.push_back(why + "; it is left out of the devices' records");
            continue;
        }
        const bool took =
            SameDigest(run.image_sha256, image.sha256) && SameModel(run.model, image.model);
        // An empty string is stored, not skipped, when the run sent something else: a device that
        // took the image in one record and another image in the next ends up empty, and so is not
        // in took.
        for (const std::string& address : run.updated) {
            last[DeviceKey(address)] = took ? name : std::string();
        }
        // Runs after the loop over updated, so an address in both lists counts as not having taken
        // the image.
        for (const std::string& address : run.devices) {
            last[DeviceKey(address)] = std::string();
        }
    }
    for (const auto& [device, record] : last) {
        if (!record.empty()) {
            records->took[device] = record;
        }
    }
    return true;
}

std::string RecordOfImage(const SiteRecords& records, const std::string& address) {
    const auto found = records.took.find(DeviceKey(address));
    return found == records.took.end() ? std::string() : found->second;
}
