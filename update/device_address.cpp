#include "device_address.h"

#include "decimal_text.h"
#include "pasted_text.h"

DeviceAddress SplitDeviceAddress(const std::string& text) {
    const std::string trimmed = TrimBlanks(text);
    DeviceAddress address;
    const size_t colon = trimmed.find(':');
    if (colon == std::string::npos) {
        address.host = trimmed;
        return address;
    }
    address.host = trimmed.substr(0, colon);
    const std::string port_text = trimmed.substr(colon + 1);
    int64_t port = 0;
    if (port_text.empty()) {
        return address;
    }
    address.port_valid = ParseDecimalDigits(port_text, UINT16_MAX, &port);
    address.port = address.port_valid ? static_cast<uint16_t>(port) : 0;
    return address;
}
