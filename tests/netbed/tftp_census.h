// Counts the TFTP packets that cross the relay, per direction and per opcode, as the sender sent
// them (before the link loses or duplicates anything). Divided by the blocks of the file, the
// client's DATA (upload) or ACK (download) count shows how many datagrams a block cost it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netbed {

class TftpCensus {
public:
    // Looks at one IPv4 packet; anything that is not a UDP datagram with a TFTP opcode counts as
    // "other".
    void Count(const std::vector<uint8_t>& packet);

    // "rrq=0 wrq=1 data=2049 ack=0 error=0 oack=0 other=3 data1=1 ack0=0"
    std::string Summary() const;

private:
    // Indexed by opcode 1 to 6; slot 0 holds everything else.
    uint64_t by_opcode_[7] = {};
    // DATA numbered 1 and ACK numbered 0 are the packets a client sends again when an option
    // acknowledgement makes it start over, so they are counted apart.
    uint64_t data_block1_ = 0;
    uint64_t ack_block0_ = 0;
};

}  // namespace netbed
