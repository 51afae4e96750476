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

Bottleneck::Bottleneck(uint64_t rate_kbit, uint64_t buffer_packets)
    : rate_kbit_(rate_kbit), buffer_packets_(buffer_packets) {}

std::optional<Clock::time_point> Bottleneck::Enter(size_t bytes, Clock::time_point now) {
    if (rate_kbit_ == 0) {
        return now;
    }
    // A packet whose last bit has been sent by now has left the buffer.
    while (!departures_.empty() && departures_.front() <= now) {
        departures_.pop_front();
    }
    if (buffer_packets_ != 0 && departures_.size() >= buffer_packets_) {
        return std::nullopt;
    }
    // bytes * 8 bits at rate_kbit * 1000 bits a second, in nanoseconds.
    auto serialisation =
        std::chrono::nanoseconds(static_cast<uint64_t>(bytes) * 8 * 1000000 / rate_kbit_);
    free_at_ = std::max(free_at_, now) + serialisation;
    departures_.push_back(free_at_);
    return free_at_;
}

LinkDirection::LinkDirection(const ImpairmentConfig& config, uint64_t seed, int direction)
    : config_(config),
      random_(seed * 2 + static_cast<uint64_t>(direction)),
      bottleneck_(config.rate_kbit, config.buffer_packets) {}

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

Clock::duration LinkDirection::DrawDelay(bool& at_once) {
    at_once = Chance(config_.reorder_percent) && config_.reorder_percent > 0;
    int jitter = std::uniform_int_distribution<int>(-config_.jitter_ms, config_.jitter_ms)(random_);
    return at_once ? Clock::duration::zero()
                   : std::chrono::milliseconds(std::max(0, config_.delay_ms + jitter));
}

Delivery LinkDirection::Schedule(std::vector<uint8_t> bytes, Clock::time_point now) {
    bool at_once = false;
    Clock::duration delay = DrawDelay(at_once);
    if (at_once) {
        ++tally_.sent_at_once;
    }
    return Delivery{now + delay, std::move(bytes)};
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
        // Each copy takes its own delay, so a duplicate may arrive well after the original,
        // as a late retransmission would. Drawn before the bottleneck decides, so that a full
        // buffer shifts no later packet's fate.
        bool at_once = false;
        Clock::duration delay = DrawDelay(at_once);
        if (corrupt) {
            ++tally_.corrupted;
            NoteSpoiled(packet);
            FlipCheckedBit(bytes, bit_choice);
        }
        std::optional<Clock::time_point> sent = bottleneck_.Enter(bytes.size(), now);
        if (!sent) {
            ++tally_.overflowed;
            NoteSpoiled(packet);
            continue;
        }
        if (at_once) {
            ++tally_.sent_at_once;
        }
        deliveries.push_back(Delivery{*sent + delay, std::move(bytes)});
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
