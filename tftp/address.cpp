// Addresses of either family: reading and writing IPv6 text, and telling whether a datagram
// came from the peer. No system call: the same on every platform.
#include <cstring>

#include "tftp.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsZoneCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '_' || c == '-';
}

// Reads a dotted IPv4 address of four decimal parts of 0 to 255 (no leading zeros, which some
// readers take for octal) from text[0, end) into four bytes.
bool ParseDottedTail(const char* text, size_t end, uint8_t* out) {
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= end || text[i] != '.') {
                return false;
            }
            ++i;
        }
        const size_t start = i;
        int value = 0;
        while (i < end && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        if (i == start || value > 255 || (i - start > 1 && text[start] == '0')) {
            return false;
        }
        out[part] = static_cast<uint8_t>(value);
    }
    return i == end;
}

}  // namespace

tftp_address tftp_ipv4_address(uint32_t addr, uint16_t port) {
    tftp_address a;
    a.family = TFTP_FAMILY_IPV4;
    a.bytes[0] = static_cast<uint8_t>(addr >> 24);
    a.bytes[1] = static_cast<uint8_t>(addr >> 16);
    a.bytes[2] = static_cast<uint8_t>(addr >> 8);
    a.bytes[3] = static_cast<uint8_t>(addr);
    a.port = port;
    return a;
}

uint32_t tftp_ipv4_of(const tftp_address& a) {
    return (uint32_t{a.bytes[0]} << 24) | (uint32_t{a.bytes[1]} << 16) |
           (uint32_t{a.bytes[2]} << 8) | a.bytes[3];
}

bool tftp_same_host(const tftp_address& a, const tftp_address& b) {
    if (a.family != b.family) {
        return false;
    }
    if (a.family == TFTP_FAMILY_IPV4) {
        return std::memcmp(a.bytes, b.bytes, 4) == 0;
    }
    // The system names the interface of a link-local source; a global one comes with none,
    // whatever scope the operator typed.
    return std::memcmp(a.bytes, b.bytes, 16) == 0 &&
           (a.scope_id == 0 || b.scope_id == 0 || a.scope_id == b.scope_id);
}

bool tftp_same_peer(const tftp_address& a, const tftp_address& b) {
    return a.port == b.port && tftp_same_host(a, b);
}

bool tftp_ipv4_mapped(const uint8_t bytes[16]) {
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(bytes, kPrefix, sizeof kPrefix) == 0;
}

bool tftp_parse_ipv6(const char* text, uint8_t bytes[16], const char** zone) {
    size_t end = 0;
    while (text[end] != '\0' && text[end] != '%') {
        ++end;
    }
    const char* zone_text = text + end;
    if (*zone_text == '%') {
        ++zone_text;
        size_t n = 0;
        for (; zone_text[n] != '\0'; ++n) {
            if (!IsZoneCharacter(zone_text[n]) || n >= TFTP_ZONE_MAX) {
                return false;
            }
        }
        if (n == 0) {
            return false;
        }
    }
    uint8_t out[16] = {};
    int groups = 0;   // 16-bit groups written
    int gap_at = -1;  // where "::" stands, in groups
    size_t i = 0;
    if (end >= 2 && text[0] == ':' && text[1] == ':') {
        gap_at = 0;
        i = 2;
    } else if (end >= 1 && text[0] == ':') {
        return false;  // one colon cannot begin an address
    }
    while (i < end) {
        // A dotted IPv4 address may stand for the last two groups.
        size_t run = i;
        while (run < end && text[run] != ':') {
            ++run;
        }
        bool dotted = false;
        for (size_t k = i; k < run; ++k) {
            dotted = dotted || text[k] == '.';
        }
        if (dotted) {
            if (run != end || groups > 6 || !ParseDottedTail(text + i, run - i, out + 2 * groups)) {
                return false;
            }
            groups += 2;
            i = end;
            break;
        }
        if (run == i || run - i > 4 || groups >= 8) {
            return false;
        }
        int value = 0;
        for (size_t k = i; k < run; ++k) {
            const int digit = HexValue(text[k]);
            if (digit < 0) {
                return false;
            }
            value = value * 16 + digit;
        }
        out[2 * groups] = static_cast<uint8_t>(value >> 8);
        out[2 * groups + 1] = static_cast<uint8_t>(value);
        ++groups;
        i = run;
        if (i == end) {
            break;
        }
        ++i;  // the colon
        if (i < end && text[i] == ':') {
            if (gap_at >= 0) {
                return false;  // "::" only once
            }
            gap_at = groups;
            ++i;
        } else if (i == end) {
            return false;  // one colon cannot end an address
        }
    }
    if (gap_at < 0 ? groups != 8 : groups > 7) {
        return false;
    }
    if (gap_at >= 0) {
        // The groups after "::" move to the end; the run between is zero.
        const int after = groups - gap_at;
        std::memmove(out + 16 - 2 * after, out + 2 * gap_at, static_cast<size_t>(2 * after));
        std::memset(out + 2 * gap_at, 0, static_cast<size_t>(16 - 2 * groups));
    }
    std::memcpy(bytes, out, 16);
    if (zone != nullptr) {
        *zone = zone_text;
    }
    return true;
}

void tftp_format_ipv6(const uint8_t bytes[16], uint32_t scope_id, char* out) {
    uint16_t group[8];
    for (int g = 0; g < 8; ++g) {
        group[g] = static_cast<uint16_t>((bytes[2 * g] << 8) | bytes[2 * g + 1]);
    }
    // The longest run of two or more zero groups, the first of equals, becomes "::".
    int best = -1;
    int best_length = 1;
    for (int g = 0; g < 8;) {
        int length = 0;
        while (g + length < 8 && group[g + length] == 0) {
            ++length;
        }
        if (length > best_length) {
            best = g;
            best_length = length;
        }
        g += length > 0 ? length : 1;
    }
    static const char kHex[] = "0123456789abcdef";
    char* p = out;
    for (int g = 0; g < 8; ++g) {
        if (g == best) {
            *p++ = ':';
            *p++ = ':';
            g += best_length - 1;
            continue;
        }
        if (g > 0 && g != best + best_length) {
            *p++ = ':';
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (group[g] >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                *p++ = kHex[digit];
                started = true;
            }
        }
    }
    if (scope_id != 0) {
        *p++ = '%';
        char digits[10];
        int n = 0;
        for (uint32_t v = scope_id; v != 0; v /= 10) {
            digits[n++] = static_cast<char>('0' + v % 10);
        }
        while (n > 0) {
            *p++ = digits[--n];
        }
    }
    *p = '\0';
}
