#include "device_address.h"

DeviceAddress SplitDeviceAddress(const std::string& text) {
    DeviceAddress address;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        address.host = text;
        return address;
    }
    int32_t number = 0;
    if (ParseWholeInt32(text.substr(colon + 1), &number)) {
        address.port = static_cast<uint16_t>(static_cast<uint32_t>(number) & 0xFFFFu);
    }
    address.host = text.substr(0, colon);
    return address;
}
