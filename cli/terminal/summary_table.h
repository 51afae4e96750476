// The table that ends an update of many devices, on stdout: one row per device with its
// address, result (the report's outcome name: "updated", "timed-out", ...), message and seconds,
// then how many were updated.
#pragma once

#include <string>
#include <vector>

#include "run_report.h"

std::string FormatSummaryTable(const std::vector<DeviceRecord>& devices);
