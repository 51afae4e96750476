/*
 * Reads header and TFTP fields straight from raw packet bytes, each reader checking the size
 * before it indexes; UdpPayload builds on Ipv4HeaderLength, and an offset of 0 carries a rejection
 * up to the opcode and block readers.
 */
#include "packet_fields.h"

namespace netbed {

namespace {

constexpr uint8_t kProtocolUdp = 17;
constexpr size_t kUdpHeader = 8;

// Offset of the UDP payload, or 0 when the packet carries no UDP datagram.
size_t UdpPayload(const std::vector<uint8_t>& packet) {
    size_t header = Ipv4HeaderLength(packet);
    // A nonzero header length already proves at least 20 bytes, so packet[9] exists.
    if (header == 0 || packet[9] != kProtocolUdp || header + kUdpHeader > packet.size()) {
        return 0;
    }
    return header + kUdpHeader;
}

}  // namespace

size_t Ipv4HeaderLength(const std::vector<uint8_t>& packet) {
    if (packet.size() < 20 || (packet[0] >> 4) != 4) {
        return 0;
    }
    // The low nibble counts 4-byte words: 0x45 gives 5 * 4 = 20.
    size_t length = static_cast<size_t>(packet[0] & 0x0f) * 4;
    return length >= 20 && length <= packet.size() ? length : 0;
}

int TftpOpcode(const std::vector<uint8_t>& packet) {
    size_t at = UdpPayload(packet);
    if (at == 0 || at + 2 > packet.size()) {
        return 0;
    }
    return packet[at] << 8 | packet[at + 1];
}

int TftpBlock(const std::vector<uint8_t>& packet) {
    size_t at = UdpPayload(packet);
    if (at == 0 || at + 4 > packet.size()) {
        return -1;
    }
    return packet[at + 2] << 8 | packet[at + 3];
}

}  // namespace netbed
