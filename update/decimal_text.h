// Whole decimal numbers in text the operator typed: ports, parts of an address, option values.
// Built on the module's decimal reader, so that every number is read by one set of rules.
#pragma once

#include <cstdint>
#include <string>

// Reads text as decimal digits only, nothing before or after them (no blank, sign or "0x"), and
// leading zeros as decimal. False for empty text, any other character, or a value above max
// (which must be below 2^63 - 1).
bool ParseDecimalDigits(const std::string& text, int64_t max, int64_t* value);
