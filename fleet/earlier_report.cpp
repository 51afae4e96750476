#include "earlier_report.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <nlohmann/json.hpp>

#include "tftp.h"

namespace {

// Far beyond the report of any run (a device takes about 300 bytes of it): a larger file is not
// one of ours, and reading it whole could take all the memory there is.
constexpr uint64_t kLargestReport = uint64_t{256} << 20;

enum class ReadStatus { kRead, kUnreadable, kTooLarge };

// The whole of a regular file, opened as the module opens images (UTF-8 path on every platform).
ReadStatus ReadWhole(const std::string& path, std::string* text) {
    tftp_file_identity identity;
    FILE* file = tftp_open_local_file(path.c_str(), &identity, nullptr);
    if (file == nullptr) {
        return ReadStatus::kUnreadable;
    }
    char buffer[65536];
    size_t got;
    // The size is checked as the file is read too, as it may grow in the meantime.
    bool too_large = identity.size > kLargestReport;
    while (!too_large && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text->append(buffer, got);
        too_large = text->size() > kLargestReport;
    }
    const bool whole = std::ferror(file) == 0;
    std::fclose(file);
    return too_large ? ReadStatus::kTooLarge : whole ? ReadStatus::kRead : ReadStatus::kUnreadable;
}

bool ReadReport(const std::string& path, EarlierRun* run, std::string* error) {
    std::string text;
    switch (ReadWhole(path, &text)) {
        case ReadStatus::kUnreadable:
            *error = "the report \"" + path + "\" cannot be read";
            return false;
        case ReadStatus::kTooLarge:
            *error = "\"" + path + "\" is too large to be a report of vennic-cli update";
            return false;
        case ReadStatus::kRead:
        default:
            break;
    }
    const std::string not_a_report = "\"" + path + "\" is not a report of vennic-cli update";
    const nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    if (!report.is_object() || report.value("tool", "") != "vennic-cli" ||
        !report.contains("devices") || !report["devices"].is_array()) {
        *error = not_a_report;
        return false;
    }
    EarlierRun read;
    const nlohmann::json& image = report.value("image", nlohmann::json::object());
    if (image.is_object() && image.contains("sha256") && image["sha256"].is_string()) {
        read.image_sha256 = image["sha256"].get<std::string>();
    }
    const nlohmann::json& model = report.value("model", nlohmann::json::object());
    if (model.is_object() && model.contains("name") && model["name"].is_string()) {
        read.model = model["name"].get<std::string>();
    }
    if (report.contains("refused") && report["refused"].is_string()) {
        read.refusal = report["refused"].get<std::string>();
    }
    read.named = report["devices"].size();
    for (const nlohmann::json& device : report["devices"]) {
        if (!device.is_object() || !device.contains("address") || !device["address"].is_string() ||
            !device.contains("result") || !device["result"].is_string()) {
            *error = not_a_report + " (a device without its address or result)";
            return false;
        }
        std::vector<std::string>& by_result =
            device["result"].get<std::string>() == "updated" ? read.updated : read.devices;
        by_result.push_back(device["address"].get<std::string>());
    }
    *run = read;
    return true;
}

}  // namespace

bool ReadEarlierRun(const std::string& path, EarlierRun* run, std::string* error) {
    try {
        return ReadReport(path, run, error);
    } catch (const std::bad_alloc&) {
        // Within the size above, on a machine whose memory runs short.
        *error = "the report \"" + path + "\" is too large to be read here";
        return false;
    }
}
