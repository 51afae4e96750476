// Splitting the address the operator typed ("host" or "host:port") into host and UDP port.
#pragma once

#include <cstdint>
#include <string>

#include "decimal_text.h"

struct DeviceAddress {
    std::string host;   // the text before the first colon (the whole text without one)
    uint16_t port = 0;  // 0 when there is no port or it does not parse: the TFTP default, 69
};

// Splits at the first colon. The port text must be a whole base-10 number that fits a signed
// 32-bit value (leading blanks and a sign allowed, nothing after the digits); its low 16 bits
// become the port, so "70000" gives 4464 and "-1" gives 65535. Nothing is trimmed.
DeviceAddress SplitDeviceAddress(const std::string& text);
