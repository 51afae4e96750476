// An earlier run's report read back: for a second pass over a fleet, the devices that were not
// updated (failed, timed out, skipped, interrupted, not attempted), and for a site's records,
// those that were; and what that run sent.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct EarlierRun {
    std::string image_sha256;          // empty when the report names no digest
    std::string model;                 // the model's name as the report gives it
    std::vector<std::string> devices;  // the devices not updated, in the report's order
    std::vector<std::string> updated;  // the devices updated, in the report's order
    size_t named = 0;                  // the devices the report names, updated or not
    std::string refusal;               // why that run sent nothing at all; empty when it went ahead
};

// Reads the report at path (UTF-8), as --report writes it. False with *error (a sentence
// naming path) when it cannot be read or is not such a report.
bool ReadEarlierRun(const std::string& path, EarlierRun* run, std::string* error);
