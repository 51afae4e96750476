// The few fields of a relayed IPv4 packet that the link model and the census look at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace netbed {

// Length of the IPv4 header, or 0 when the bytes are not a plausible IPv4 packet.
size_t Ipv4HeaderLength(const std::vector<uint8_t>& packet);

// The TFTP opcode of an IPv4 packet carrying a UDP datagram, or 0 for anything else.
int TftpOpcode(const std::vector<uint8_t>& packet);

// The block number that follows the opcode, or -1 when the datagram is too short for one.
int TftpBlock(const std::vector<uint8_t>& packet);

}  // namespace netbed
