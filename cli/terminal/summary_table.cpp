#include "summary_table.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Padded(std::string text, size_t width) {
    text.resize(std::max(width, text.size()), ' ');
    return text;
}

}  // namespace

std::string FormatSummaryTable(const std::vector<DeviceRecord>& devices) {
    size_t address_width = std::string("address").size();
    size_t result_width = std::string("result").size();
    size_t message_width = std::string("message").size();
    size_t updated = 0;
    for (const DeviceRecord& d : devices) {
        address_width = std::max(address_width, d.address.size());
        message_width = std::max(message_width, d.message.size());
        result_width = std::max(result_width, d.outcome.size());
        updated += d.updated ? 1 : 0;
    }
    std::string table = Padded("address", address_width) + "  " + Padded("result", result_width) +
                        "  " + Padded("message", message_width) + "  seconds\n";
    for (const DeviceRecord& d : devices) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%7.1f", d.seconds);
        table += Padded(d.address, address_width) + "  " + Padded(d.outcome, result_width) + "  " +
                 Padded(d.message, message_width) + "  " + seconds + "\n";
    }
    table +=
        std::to_string(updated) + " of " + std::to_string(devices.size()) + " devices updated.\n";
    return table;
}
