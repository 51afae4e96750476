// Splitting the address the operator typed ("host" or "host:port") into host and UDP port.
#pragma once

#include <cstdint>
#include <string>

struct DeviceAddress {
    std::string host;   // the text before the first colon (the whole text without one)
    uint16_t port = 0;  // 0 when there is no port: the TFTP default, 69
    // False when there is text after the colon that is not a decimal port from 0 to 65535.
    bool port_valid = true;
};

// Splits at the first colon, after dropping the blanks around the whole text (blanks are never
// part of an address, but come with one copied from a spreadsheet). The port must be decimal
// digits only, from 0 to 65535: "82437", "69x", "-1", "65536" and " 69" are no port, never
// another device's. An empty port ("host:") or 0 means 69.
DeviceAddress SplitDeviceAddress(const std::string& text);
