/*
 * Turns a finished run into JSON text and puts it on disk by one of two routes. WriteRunReport
 * does everything in one call, while RunReportFile begins the replacement in Open and fills and
 * commits it in Write, so a path that cannot be written shows up before there is a report to
 * write. Both routes take their text from RunReportJson and word their failures through
 * ReportFileProblem.
 */
#include "run_report.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "tftp.h"
#include "vennic_version.h"

// Keys in the order written, so that a person reading the file finds the image first.
using json = nlohmann::ordered_json;

std::string IsoUtc(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto since_epoch = instant.time_since_epoch();
    const std::time_t seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
    // The part of a second left over: 1500 ms after the epoch gives seconds 1 and millis 500,
    // printed as "1970-01-01T00:00:01.500Z". Before the epoch the remainder can be negative, and
    // it is then printed as 000 to keep a minus sign out of the text.
    const long long millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  millis < 0 ? 0 : millis);
    return text;
}

std::string RunReportJson(const RunReport& report) {
    // Size and digest start as null and stay so unless the image could be read, so a reader can
    // tell an unknown size from a size of 0.
    json image = {{"path", report.image_path}, {"size", nullptr}, {"sha256", nullptr}};
    if (report.image_known) {
        image["size"] = report.image_size;
        image["sha256"] = report.image_sha256;
    }
    // An explicit array, so that a run without devices gives [] and not null.
    json devices = json::array();
    for (const DeviceRecord& d : report.devices) {
        devices.push_back({
            {"address", d.address},
            {"result", d.outcome},
            {"code", d.code},
            {"message", d.message},
            {"start", IsoUtc(d.start)},
            {"end", IsoUtc(d.end)},
            {"bytes_sent", d.bytes_sent},
            {"duration_seconds", d.seconds},
        });
    }
    const json document = {
        {"tool", "vennic-cli"},
        {"version", VENNIC_VERSION},
        {"image", image},
        {"model",
         {{"name", report.model},
          {"signature", report.signature.empty() ? json(nullptr) : json(report.signature)}}},
        {"refused", report.refusal.empty() ? json(nullptr) : json(report.refusal)},
        {"devices", devices},
    };
    // Paths and messages are UTF-8 already; anything else is replaced rather than refused, so
    // that a report is always written.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string ReportFileProblem(const std::string& path, int result) {
    // The wording for every result that is not singled out below.
    const char* why = "it could not be written out whole";
    if (result == TFTP_RESULT_NOT_REGULAR_FILE) {
        why = "something other than a regular file is there";
    } else if (result == TFTP_RESULT_LOCAL_WRITE) {
        why = "no file can be created in its folder";
    }
    return "the report cannot be written to \"" + path + "\": " + why;
}

bool WriteRunReport(const std::string& path, const RunReport& report, std::string* error) {
    const std::string json = RunReportJson(report);
    const int result = tftp_write_file_whole(path.c_str(), json.data(), json.size());
    if (result != TFTP_OK) {
        *error = ReportFileProblem(path, result);
        return false;
    }
    return true;
}

RunReportFile::~RunReportFile() {
    // Still open means that Write was never reached, so the begun replacement is dropped.
    if (open_) {
        tftp_replace_abandon(&replacement_);
    }
}

bool RunReportFile::Open(const std::string& path, std::string* error) {
    path_ = path;
    const int result = tftp_replace_begin(path.c_str(), &replacement_);
    if (result != TFTP_OK) {
        *error = ReportFileProblem(path, result);
        return false;
    }
    open_ = true;
    return true;
}

bool RunReportFile::Write(const RunReport& report, std::string* error) {
    // Without a successful Open there is no replacement file to write to; a second Write ends here
    // too.
    if (!open_) {
        *error = ReportFileProblem(path_, TFTP_RESULT_LOCAL_WRITE_FAILED);
        return false;
    }
    // Cleared before the first step that can fail: from here on this method abandons or commits
    // the replacement itself, and the destructor must not abandon it again.
    open_ = false;
    const std::string json = RunReportJson(report);
    if (std::fwrite(json.data(), 1, json.size(), replacement_.file) != json.size()) {
        tftp_replace_abandon(&replacement_);
        *error = ReportFileProblem(path_, TFTP_RESULT_LOCAL_WRITE_FAILED);
        return false;
    }
    const int result = tftp_replace_commit(&replacement_, path_.c_str());
    if (result != TFTP_OK) {
        *error = ReportFileProblem(path_, result);
        return false;
    }
    return true;
}
