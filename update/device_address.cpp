#include "device_address.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool ParseWholeInt32(const std::string& text, int32_t* value) {
    size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // The magnitude is bounded as it grows, so no digit string can overflow the accumulator.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t magnitude = 0;
    size_t digits = 0;
    for (; pos < text.size(); ++pos, ++digits) {
        const char c = text[pos];
        if (c < '0' || c > '9') {
            return false;
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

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
