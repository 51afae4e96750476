#include "earlier_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tftp.h"

namespace {

// The whole of a regular file, opened as the module opens images (UTF-8 path on every platform).
bool ReadWhole(const std::string& path, std::string* text) {
    FILE* file = tftp_open_local_file(path.c_str(), nullptr, nullptr);
    if (file == nullptr) {
        return false;
    }
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text->append(buffer, got);
    }
    const bool whole = std::ferror(file) == 0;
    std::fclose(file);
    return whole;
}

}  // namespace

bool ReadEarlierRun(const std::string& path, EarlierRun* run, std::string* error) {
    std::string text;
    if (!ReadWhole(path, &text)) {
        *error = "the report \"" + path + "\" cannot be read";
        return false;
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
        if (device["result"].get<std::string>() != "updated") {
            read.devices.push_back(device["address"].get<std::string>());
        }
    }
    *run = read;
    return true;
}
