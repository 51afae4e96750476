#include "impairment.h"

#include <algorithm>

#include "packet_fields.h"

namespace netbed {

void FlipCheckedBit(std::vector<uint8_t>& packet, uint64_t bit_choice) {
    size_t first = Ipv4HeaderLength(packet);
    if (first == 0 || first >= packet.size()) {
        // Nothing behind a header to damage; a packet that is not IPv4 is never forwarded anyway.
        return;
    }
    uint64_t bits = static_cast<uint64_t>(packet.size() - first) * 8;
    uint64_t bit = bit_choice % bits;
    packet[first + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
}

LinkDirection::LinkDirection(const ImpairmentConfig& config, uint64_t seed, int direction)
    : config_(config), random_(seed * 2 + static_cast<uint64_t>(direction)) {}

bool LinkDirection::Chance(double percent) {
    // Drawn even when the percentage is 0, so that switching one knob off does not shift the
    // draws of the others and a seed keeps meaning the same packet fates.
    double draw = std::uniform_real_distribution<double>(0.0, 100.0)(random_);
    return draw < percent;
}

void LinkDirection::NoteSpoiled(const std::vector<uint8_t>& packet) {
    // Only TFTP counts: the ICMP "port unreachable" that follows a finished transfer would
    // otherwise hide which exchange was lost.
    int opcode = TftpOpcode(packet);
    if (opcode != 0) {
        tally_.last_spoiled_opcode = opcode;
        tally_.last_spoiled_block = TftpBlock(packet);
    }
}

Delivery LinkDirection::Schedule(std::vector<uint8_t> bytes, Clock::time_point now) {
    bool at_once = Chance(config_.reorder_percent);
    int jitter = std::uniform_int_distribution<int>(-config_.jitter_ms, config_.jitter_ms)(random_);
    int delay_ms = std::max(0, config_.delay_ms + jitter);
    if (at_once && config_.reorder_percent > 0) {
        ++tally_.sent_at_once;
        delay_ms = 0;
    }
    return Delivery{now + std::chrono::milliseconds(delay_ms), std::move(bytes)};
}

std::vector<Delivery> LinkDirection::Pass(const std::vector<uint8_t>& packet, Clock::time_point now,
                                          bool blackholed) {
    ++tally_.seen;
    std::vector<Delivery> deliveries;
    if (blackholed) {
        ++tally_.blackholed;
        return deliveries;
    }
    if (config_.drop_opcode != 0 && TftpOpcode(packet) == config_.drop_opcode &&
        (config_.drop_block < 0 || TftpBlock(packet) == config_.drop_block)) {
        ++tally_.dropped_by_rule;
        NoteSpoiled(packet);
        return deliveries;
    }
    bool lose = Chance(config_.loss_percent);
    bool duplicate = Chance(config_.duplicate_percent);
    if (lose) {
        ++tally_.lost;
        NoteSpoiled(packet);
        return deliveries;
    }
    int copies = duplicate ? 2 : 1;
    if (duplicate) {
        ++tally_.duplicated;
    }
    for (int copy = 0; copy < copies; ++copy) {
        std::vector<uint8_t> bytes = packet;
        bool corrupt = Chance(config_.corrupt_percent);
        uint64_t bit_choice = random_();
        if (corrupt) {
            ++tally_.corrupted;
            NoteSpoiled(packet);
            FlipCheckedBit(bytes, bit_choice);
        }
        // Each copy takes its own delay, so a duplicate may arrive well after the original,
        // as a late retransmission would.
        deliveries.push_back(Schedule(std::move(bytes), now));
    }
    if (config_.late_copy_opcode != 0 && TftpOpcode(packet) == config_.late_copy_opcode) {
        ++tally_.late_copies;
        Delivery late = Schedule(packet, now);
        late.due += std::chrono::milliseconds(config_.late_copy_ms);
        deliveries.push_back(std::move(late));
    }
    return deliveries;
}

}  // namespace netbed
