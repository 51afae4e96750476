/*
 * Turns a run's results into JSON text and puts that text in a file whole. RunReportJson builds
 * the document, taking its times from IsoUtc, which splits an instant into a day for CivilDate and
 * a time of day. The text reaches disk in one call through WriteRunReport, or in two steps through
 * RunReportFile, where Open prepares the replacement and Write fills and commits it. Failures of
 * both ways are worded by ReportFileProblem.
 */
#include "run_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tftp.h"
#include "vennic_version.h"

// Keys in the order written, so that a person reading the file finds the image first.
using json = nlohmann::ordered_json;

namespace {

// The proleptic Gregorian date of a day counted from 1970-01-01, by the usual era arithmetic
// (an era is 400 years, 146097 days), so that no platform's calendar call is needed.
void CivilDate(long long days, long long* year, unsigned* month, unsigned* day) {
    // Starting years on 1 March puts the leap day last, so month lengths need no leap-year case.
    // Day 0 becomes 719468: era 4, day_of_era 135080, year_of_era 369, day_of_year 306,
    // shifted_month 10, which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
    days += 719468;  // from 0000-03-01
    // Division truncates toward zero, so a negative day is first moved down by 146096 to round to
    // the earlier era; day_of_era then stays within 0 to 146096 and fits the unsigned arithmetic.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;  // March is 0
    *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    *year = static_cast<long long>(year_of_era) + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

std::string IsoUtc(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    long long millis = duration_cast<milliseconds>(instant.time_since_epoch()).count();
    constexpr long long kMillisPerDay = 86400000;
    long long days = millis / kMillisPerDay;
    millis %= kMillisPerDay;
    // Before 1970 the remainder is negative, so a day is borrowed: -1 ms becomes day -1 with
    // 86399999 ms, printed as 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += kMillisPerDay;
        --days;
    }
    long long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilDate(days, &year, &month, &day);
    const long long seconds = millis / 1000;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", year, month,
                  day, seconds / 3600, seconds / 60 % 60, seconds % 60, millis % 1000);
    return text;
}

std::string RunReportJson(const RunReport& report) {
    // Size and digest start as null, so an unread image keeps both keys, and filling them later
    // does not change their order.
    json image = {{"path", report.image_path}, {"size", nullptr}, {"sha256", nullptr}};
    if (report.image_known) {
        image["size"] = report.image_size;
        image["sha256"] = report.image_sha256;
    }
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
        {"skipped_by_record", report.skipped_by_record},
    };
    // Paths and messages are UTF-8 already; anything else is replaced rather than refused, so
    // that a report is always written.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string ReportFileProblem(const std::string& path, int result) {
    // Two results get a reason of their own; every other one, such as the
    // TFTP_RESULT_LOCAL_WRITE_FAILED that Write passes, keeps this general text.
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
    // open_ is true only between a successful Open and the call of Write, so a replacement that
    // Write has already ended is not abandoned again.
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
    // Reached when Open failed or was not called, and on a second Write.
    if (!open_) {
        *error = ReportFileProblem(path_, TFTP_RESULT_LOCAL_WRITE_FAILED);
        return false;
    }
    // Cleared before the first step that can fail: from here Write itself ends the replacement, by
    // abandon or commit, and the destructor must leave it alone.
    open_ = false;
    const std::string json = RunReportJson(report);
    // A short count means the temporary file is incomplete, so it is dropped instead of replacing
    // the target.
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
