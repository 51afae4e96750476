// Numbers on the wire are big-endian. They are read and written byte by byte, never through a
// cast over the packet buffer, so neither the host's byte order nor alignment matters.
#pragma once

#include <cstdint>

inline uint16_t tftp_get_u16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline void tftp_put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

// A 32-bit number as the network stores it in memory, in host order.
inline uint32_t tftp_get_u32(const void* network_order) {
    const auto* b = static_cast<const uint8_t*>(network_order);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
