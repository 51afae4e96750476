// Splitting the address the operator typed ("host" or "host:port") into host and UDP port.
#pragma once

#include <cstdint>
#include <string>

struct DeviceAddress {
    // The text before the first colon (the whole text without one); an IPv6 address without
    // its brackets, its zone ("%eth0") included.
    std::string host;
    uint16_t port = 0;  // 0 when there is no port: the TFTP default, 69
    // False when the text after the colon is not a decimal port from 0 to 65535 (or is empty).
    bool port_valid = true;
    // The host is an IPv6 address: in brackets, or bare.
    bool ipv6 = false;
    // False when brackets hold no IPv6 address, are not closed, or are followed by anything but
    // a ":port": "[]", "[1.2.3.4]", "[::1", "[::1]x".
    bool brackets_valid = true;
};

// Reads the address after dropping the blanks around the whole text (blanks are never part of
// an address, but come with one copied from a spreadsheet):
// - "[IPv6]" or "[IPv6]:port": an IPv6 address in brackets, with or without a port;
// - a bare IPv6 address ("fe80::1%eth0", two or more colons): the whole text, without a port
//   ("::1:69" is the address ::1:69);
// - otherwise "host" or "host:port", split at the first colon.
// The port must be decimal digits only, from 0 to 65535: "82437", "69x", "-1", "65536", " 69" and
// an empty one ("host:") are no port, never another device's. No port, or port 0, means 69.
DeviceAddress SplitDeviceAddress(const std::string& text);

// Whether text is an IPv6 address, optionally with a zone ("fe80::1%eth0", "fe80::1%12").
bool IsIpv6AddressText(const std::string& text);
