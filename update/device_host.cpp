#include "device_host.h"

#include <cstdint>
#include <vector>

#include "decimal_text.h"
#include "tftp.h"

namespace {

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string> SplitAtDots(const std::string& text) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == '.') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// A part the system's parsers read as a number: decimal or octal digits, or 0x and hex digits.
// An empty part counts too, so that "10..1" and a trailing dot are held to the rule.
bool LooksLikeNumberPart(const std::string& part) {
    size_t start = 0;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        start = 2;
        for (size_t i = start; i < part.size(); ++i) {
            if (!IsHexDigit(part[i])) {
                return false;
            }
        }
        return true;
    }
    for (const char c : part) {
        if (!IsDecimalDigit(c)) {
            return false;
        }
    }
    return true;
}

std::string DottedAddress(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace

DeviceHostForm ClassifyDeviceHost(const std::string& host, std::string* dotted) {
    // The parsers stop at the first blank and ignore what follows ("10.1 x" is 10.0.0.1), so
    // the shape is judged on the text before it.
    size_t end = 0;
    while (end < host.size() && !IsBlank(host[end])) {
        ++end;
    }
    const std::vector<std::string> shape_parts = SplitAtDots(host.substr(0, end));
    for (const std::string& part : shape_parts) {
        if (!LooksLikeNumberPart(part)) {
            return DeviceHostForm::kName;
        }
    }
    const std::vector<std::string> parts = SplitAtDots(host);
    if (parts.size() != 4) {
        return DeviceHostForm::kMalformedAddress;
    }
    uint32_t address = 0;
    for (const std::string& part : parts) {
        int64_t value = 0;
        if (!ParseDecimalDigits(part, 255, &value)) {
            return DeviceHostForm::kMalformedAddress;
        }
        address = (address << 8) | static_cast<uint32_t>(value);
    }
    *dotted = DottedAddress(address);
    return DeviceHostForm::kAddress;
}

bool ResolveDeviceHostName(const std::string& name, std::string* address) {
    // Windows Sockets must be started before the first lookup; the module starts it only for a
    // transfer.
    if (!tftp_net_started) {
        net_startup();
        tftp_net_started = 1;
    }
    tftp_address found;
    if (name.find('\0') != std::string::npos || !net_resolve_address(name.c_str(), &found)) {
        return false;
    }
    if (found.family == TFTP_FAMILY_IPV4) {
        *address = DottedAddress(tftp_ipv4_of(found));
        return true;
    }
    char text[TFTP_IPV6_TEXT_SIZE];
    tftp_format_ipv6(found.bytes, found.scope_id, text);
    *address = text;
    return true;
}

std::string CanonicalIpv6Text(const std::string& text) {
    // Text with a colon is read as an address, never asked of the name service; only its zone
    // is looked up, on this machine.
    std::string resolved;
    if (text.find(':') != std::string::npos && ResolveDeviceHostName(text, &resolved)) {
        return resolved;
    }
    uint8_t bytes[16];
    const char* zone = "";
    if (!tftp_parse_ipv6(text.c_str(), bytes, &zone)) {
        return text;
    }
    if (tftp_ipv4_mapped(bytes)) {
        return DottedAddress((uint32_t{bytes[12]} << 24) | (uint32_t{bytes[13]} << 16) |
                             (uint32_t{bytes[14]} << 8) | bytes[15]);
    }
    char canonical[TFTP_IPV6_TEXT_SIZE];
    tftp_format_ipv6(bytes, 0, canonical);
    return *zone == '\0' ? std::string(canonical) : std::string(canonical) + "%" + zone;
}
