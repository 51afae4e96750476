/*
 * Builds the table in two passes: the first escapes the cells and finds the widest in each column,
 * the second pads them to those widths. The count in the last line comes from each record's
 * updated flag, not from its outcome text.
 */
#include "summary_table.h"

#include <algorithm>
#include <cstdio>

#include "terminal_text.h"

std::string FormatSummaryTable(const std::vector<DeviceRecord>& devices) {
    struct Row {
        std::string address;
        std::string result;
        std::string message;
    };
    std::vector<Row> rows;
    // Widths start from the headings, so an empty list still gives a heading line and "0 of 0
    // devices updated."
    size_t address_width = TextColumns("address");
    size_t result_width = TextColumns("result");
    size_t message_width = TextColumns("message");
    size_t updated = 0;
    for (const DeviceRecord& d : devices) {
        // Addresses may come from a file and messages from a device: both are shown escaped.
        rows.push_back({VisibleText(d.address), VisibleText(d.outcome), VisibleText(d.message)});
        address_width = std::max(address_width, TextColumns(rows.back().address));
        result_width = std::max(result_width, TextColumns(rows.back().result));
        message_width = std::max(message_width, TextColumns(rows.back().message));
        updated += d.updated ? 1 : 0;
    }
    std::string table = PadToColumns("address", address_width) + "  " +
                        PadToColumns("result", result_width) + "  " +
                        PadToColumns("message", message_width) + "  seconds\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        char seconds[32];
        // rows was filled in the order of devices, so one index serves both. Seven places match
        // the heading "seconds".
        std::snprintf(seconds, sizeof seconds, "%7.1f", devices[i].seconds);
        table += PadToColumns(rows[i].address, address_width) + "  " +
                 PadToColumns(rows[i].result, result_width) + "  " +
                 PadToColumns(rows[i].message, message_width) + "  " + seconds + "\n";
    }
    table +=
        std::to_string(updated) + " of " + std::to_string(devices.size()) + " devices updated.\n";
    return table;
}
