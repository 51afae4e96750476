#include "device_address.h"

#include <algorithm>

#include "decimal_text.h"
#include "pasted_text.h"
#include "tftp.h"

namespace {

// Reads port_text, the text after a colon, into address. An empty one is no port: an address
// cut short when it was pasted must not go to port 69 of its host.
void ReadPort(const std::string& port_text, DeviceAddress* address) {
    int64_t port = 0;
    address->port_valid = ParseDecimalDigits(port_text, UINT16_MAX, &port);
    address->port = address->port_valid ? static_cast<uint16_t>(port) : 0;
}

DeviceAddress SplitBracketed(const std::string& text) {
    DeviceAddress address;
    address.ipv6 = true;
    const size_t close = text.find(']');
    if (close == std::string::npos) {
        address.host = text.substr(1);
        address.brackets_valid = false;
        return address;
    }
    address.host = text.substr(1, close - 1);
    address.brackets_valid = IsIpv6AddressText(address.host);
    const std::string rest = text.substr(close + 1);
    if (rest.empty()) {
        return address;
    }
    if (rest[0] != ':') {
        address.brackets_valid = false;
        return address;
    }
    ReadPort(rest.substr(1), &address);
    return address;
}

}  // namespace

bool IsIpv6AddressText(const std::string& text) {
    uint8_t bytes[16];
    // A zero inside the text would end it early for the parser.
    return text.find('\0') == std::string::npos && tftp_parse_ipv6(text.c_str(), bytes, nullptr);
}

DeviceAddress SplitDeviceAddress(const std::string& text) {
    const std::string trimmed = TrimBlanks(text);
    if (!trimmed.empty() && trimmed[0] == '[') {
        return SplitBracketed(trimmed);
    }
    DeviceAddress address;
    if (std::count(trimmed.begin(), trimmed.end(), ':') >= 2 && IsIpv6AddressText(trimmed)) {
        address.host = trimmed;
        address.ipv6 = true;
        return address;
    }
    const size_t colon = trimmed.find(':');
    if (colon == std::string::npos) {
        address.host = trimmed;
        return address;
    }
    address.host = trimmed.substr(0, colon);
    ReadPort(trimmed.substr(colon + 1), &address);
    return address;
}
