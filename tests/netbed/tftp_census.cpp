/*
 * Sorts each packet into one opcode slot, keeps two extra tallies for restart packets, and prints
 * them all as one line.
 */
#include "tftp_census.h"

#include <sstream>

#include "packet_fields.h"

namespace netbed {

void TftpCensus::Count(const std::vector<uint8_t>& packet) {
    int opcode = TftpOpcode(packet);
    // TftpOpcode's 0 for non-TFTP lands here too, and the range check keeps the index inside the
    // array.
    if (opcode < 1 || opcode > 6) {
        ++by_opcode_[0];
        return;
    }
    ++by_opcode_[opcode];
    int block = TftpBlock(packet);
    data_block1_ += opcode == 3 && block == 1;
    ack_block0_ += opcode == 4 && block == 0;
}

std::string TftpCensus::Summary() const {
    std::ostringstream out;
    out << "rrq=" << by_opcode_[1] << " wrq=" << by_opcode_[2] << " data=" << by_opcode_[3]
        << " ack=" << by_opcode_[4] << " error=" << by_opcode_[5] << " oack=" << by_opcode_[6]
        << " other=" << by_opcode_[0] << " data1=" << data_block1_ << " ack0=" << ack_block0_;
    return out.str();
}

}  // namespace netbed
