/*
 * Reserves a file name for a run's record and later puts the finished report there. Open settles
 * the folder, then claims a name with an empty file, and Write replaces that file through report_.
 * The flag holding_ links these steps to the destructor, which removes the placeholder if no
 * report took its place. CheckRecordsFolder serves runs that write nothing and claims no name.
 */
#include "record_file.h"

#include <filesystem>
#include <system_error>

#include "new_file.h"
#include "record_names.h"

namespace {

namespace fs = std::filesystem;

// More runs than begin in one second anywhere; past them something else fills the names.
constexpr unsigned kNamesTried = 1000;

std::string InFolder(const std::string& folder, const std::string& name) {
    return (fs::u8path(folder) / fs::u8path(name)).u8string();
}

std::string NoRecordIn(const std::string& folder) {
    return "no record can be written in the records folder \"" + folder + "\"";
}

// Whether folder is a folder; false with *error when something else is there. *missing when
// nothing is.
bool FolderOrNothing(const std::string& folder, bool* missing, std::string* error) {
    std::error_code ec;
    // A path that is not there can set ec too, so the type is judged first and ec only helps to
    // word the error.
    const fs::file_status status = fs::status(fs::u8path(folder), ec);
    *missing = status.type() == fs::file_type::not_found;
    if (*missing || status.type() == fs::file_type::directory) {
        return true;
    }
    *error = ec && status.type() == fs::file_type::none
                 ? "the records folder \"" + folder + "\" cannot be reached"
                 : "the records folder \"" + folder + "\" is not a folder";
    return false;
}

}  // namespace

RunRecordFile::~RunRecordFile() {
    if (!holding_) {
        return;
    }
    // Only while it is still empty: a file of any content is somebody's record.
    std::error_code ec;
    // On failure file_size gives the largest value, not 0, so a file that is gone or unreadable is
    // not removed.
    if (fs::file_size(fs::u8path(path_), ec) == 0 && !ec) {
        fs::remove(fs::u8path(path_), ec);
    }
}

bool RunRecordFile::Open(const std::string& folder, std::chrono::system_clock::time_point began,
                         bool* made, std::string* error) {
    bool missing = false;
    *made = false;
    if (!FolderOrNothing(folder, &missing, error)) {
        return false;
    }
    if (missing) {
        std::error_code ec;
        fs::create_directories(fs::u8path(folder), ec);
        if (ec) {
            *error = "the records folder \"" + folder + "\" cannot be made";
            return false;
        }
        *made = true;
    }
    const std::string stamp = RecordStamp(began);
    // With the stamp 20261215T105348Z the names tried are 20261215T105348Z.json, then
    // 20261215T105348Z-1.json, up to -999.
    for (unsigned number = 0; number < kNamesTried; ++number) {
        const std::string name = RecordName(stamp, number);
        const std::string path = InFolder(folder, name);
        switch (MakeNewFile(path)) {
            case NewFile::kTaken:
                // Goes on to the next number of the loop; the break below leaves only the switch.
                continue;
            case NewFile::kFailed:
                *error = NoRecordIn(folder);
                return false;
            case NewFile::kMade:
            default:
                break;
        }
        name_ = name;
        path_ = path;
        // Set before report_.Open, so that if that fails the destructor still removes the empty
        // file just made.
        holding_ = true;
        if (!report_.Open(path_, error)) {
            *error = NoRecordIn(folder);
            return false;
        }
        return true;
    }
    *error = NoRecordIn(folder) + ": every name of this second is taken";
    return false;
}

bool RunRecordFile::Write(const RunReport& report, std::string* error) {
    if (!report_.Write(report, error)) {
        return false;
    }
    // Cleared only after a successful write; after a failed one the destructor still removes the
    // placeholder if it is empty.
    holding_ = false;
    return true;
}

bool CheckRecordsFolder(const std::string& folder, bool* missing, std::string* error) {
    if (!FolderOrNothing(folder, missing, error)) {
        return false;
    }
    // Without a folder there is nowhere to try a file, and making one is left to Open.
    if (*missing) {
        return true;
    }
    // The temporary file a record is written through, made and removed again.
    RunReportFile probe;
    if (!probe.Open(InFolder(folder, RecordName(RecordStamp(std::chrono::system_clock::now()), 0)),
                    error)) {
        *error = NoRecordIn(folder);
        return false;
    }
    return true;
}
