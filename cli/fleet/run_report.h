// What one run of vennic-cli update did, for the operator's records: the image, the model, and
// for each device what happened, when, and how much was sent. Written as JSON with --report.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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
    std::vector<DeviceRecord> devices;
};

// An instant as ISO 8601 in UTC with milliseconds: "2026-12-15T10:53:48.123Z".
std::string IsoUtc(std::chrono::system_clock::time_point instant);

// The report as JSON text.
std::string RunReportJson(const RunReport& report);

// Why a report cannot be written to path, for the result of a step of tftp_replace_*.
std::string ReportFileProblem(const std::string& path, int result);

// Writes the report to path whole or not at all; false with *error (a sentence) otherwise.
bool WriteRunReport(const std::string& path, const RunReport& report, std::string* error);
