// What one run of vennic-cli update did, for the operator's records: the image, the model, and
// for each device what happened, when, and how much was sent. Written as JSON with --report.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tftp.h"

// Results of devices that no upload finished, beside the update's own outcome names.
constexpr const char* kResultNotAttempted = "not-attempted";  // the whole run was refused
constexpr const char* kResultSkipped = "skipped";  // the roll-out stopped before this device
constexpr const char* kResultInterrupted = "interrupted";  // the run was interrupted first

struct DeviceRecord {
    std::string address;  // as given
    bool updated = false;
    std::string outcome;  // the update's outcome name ("updated", "timed-out", ...)
    int code = 0;         // the transfer's result; 0 when no transfer took place
    std::string message;  // what the operator was told
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    double seconds = 0;  // from start to end, on a clock that does not jump
    uint64_t bytes_sent = 0;
};

struct RunReport {
    std::string image_path;
    bool image_known = false;  // the image could be read: its size and digest are meaningful
    uint64_t image_size = 0;
    std::string image_sha256;
    std::string model;      // the display name as the model table spells it, else as given
    std::string signature;  // empty when the name names no model
    // Why the run sent nothing at all (a device named twice, an image that failed its check);
    // empty for a run that went ahead.
    std::string refusal;
    std::vector<DeviceRecord> devices;
    // The devices not sent the image because a record says they took it for this model (their
    // last record in the site's folder, or a second pass's earlier report), as given; they are
    // not in devices.
    std::vector<std::string> skipped_by_record;
};

// An instant as ISO 8601 in UTC with milliseconds: "2026-12-15T10:53:48.123Z".
std::string IsoUtc(std::chrono::system_clock::time_point instant);

// The report as JSON text.
std::string RunReportJson(const RunReport& report);

// Why a report cannot be written to path, for the result of a step of tftp_replace_*.
std::string ReportFileProblem(const std::string& path, int result);

// Writes the report to path whole or not at all; false with *error (a sentence) otherwise.
bool WriteRunReport(const std::string& path, const RunReport& report, std::string* error);

// The report file of one run, made ready before anything is sent: its temporary file is created
// beside the target at Open, so that a report that cannot be written is found before any device
// is touched, and it takes the place of the target only at Write. Destroying it unwritten leaves
// the target as it was.
class RunReportFile {
public:
    RunReportFile() = default;
    ~RunReportFile();
    RunReportFile(const RunReportFile&) = delete;
    RunReportFile& operator=(const RunReportFile&) = delete;

    // False with *error (a sentence naming path) when no report can be written there.
    bool Open(const std::string& path, std::string* error);
    // Whether Open succeeded and Write has not been called yet.
    bool IsOpen() const { return open_; }
    // Writes report whole in place of the target; false with *error otherwise. Once only.
    bool Write(const RunReport& report, std::string* error);

private:
    std::string path_;
    tftp_replacement replacement_;
    bool open_ = false;
};
