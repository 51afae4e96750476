// The link model of the test bed: what happens to each packet on its way through the relay.
//
// The knobs mean what the kernel's netem means by them, so a scenario reads like the "tc qdisc"
// line one would write on a machine that has netem: loss, duplication, delay with jitter,
// reordering (a share of the packets skips the delay), corruption, plus a blackhole that makes
// the link dead from some point on, as when a device stops answering in the middle of an update.
// Beyond netem's knobs, each direction may have a bottleneck: a slower hop behind a router's
// drop-tail buffer, as a DSL or cellular uplink is (see Bottleneck).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

namespace netbed {

using Clock = std::chrono::steady_clock;

struct ImpairmentConfig {
    double loss_percent = 0;
    double duplicate_percent = 0;
    double corrupt_percent = 0;
    // Share of the packets sent at once; the others wait for the delay. Like netem, reordering
    // only shows when there is a delay to skip.
    double reorder_percent = 0;
    int delay_ms = 0;
    int jitter_ms = 0;
    // Every TFTP packet with this opcode is delivered once more, this many milliseconds after
    // the original: the late copy that a retransmitting server or a slow path produces. Aimed at
    // one packet kind (an option acknowledgement arriving mid-transfer, a request arriving twice),
    // which random duplication hits too rarely to test every run. Opcode 0 = off.
    int late_copy_opcode = 0;
    int late_copy_ms = 0;
    // Every TFTP packet with this opcode, and with this block number unless it is -1, is lost:
    // one exchange that never gets through, such as the server's last ACK. Opcode 0 = off.
    int drop_opcode = 0;
    int drop_block = -1;
    // From the Nth packet (both directions together, counting from 1) on, every packet is
    // dropped; 0 = never.
    uint64_t blackhole_after_packets = 0;
    // From this many milliseconds after the start on, every packet is dropped; 0 = never.
    int64_t blackhole_after_ms = 0;
    // The bottleneck of each direction (see Bottleneck): kilobits per second of whole IPv4
    // packets, 0 = no limit, and how many packets its buffer holds, 0 = no limit.
    uint64_t rate_kbit = 0;
    uint64_t buffer_packets = 0;
};

// The slower hop of one direction and the router's drop-tail buffer in front of it, as pure
// arithmetic on times so that it can be tested with made-up ones. The hop sends one packet at a
// time, each for its serialisation time (bytes * 8 / rate), the next as soon as the one before
// has left. A packet holds its place in the buffer from its arrival until its last bit is sent:
// the buffer's count includes the packet on the wire, so a buffer of 32 takes a burst of 32 and
// drops the rest, and a buffer of 1 takes a packet only when the hop is idle.
class Bottleneck {
public:
    // rate_kbit 0: no bottleneck, every packet leaves as it arrives. buffer_packets 0: a buffer
    // that never fills.
    Bottleneck(uint64_t rate_kbit, uint64_t buffer_packets);

    // When a packet of this many bytes that arrives at `now` has been sent, or nothing when the
    // buffer is full and the packet is dropped. Arrivals must come in the order of their times.
    std::optional<Clock::time_point> Enter(size_t bytes, Clock::time_point now);

private:
    uint64_t rate_kbit_;
    uint64_t buffer_packets_;
    Clock::time_point free_at_{};               // when the hop has sent all it has taken
    std::deque<Clock::time_point> departures_;  // of the packets in the buffer, in order
};

// One copy of a packet that the link will deliver, and when.
struct Delivery {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
};

struct ImpairmentTally {
    uint64_t seen = 0;
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    uint64_t corrupted = 0;
    uint64_t sent_at_once = 0;  // packets that skipped the delay because of reordering
    uint64_t late_copies = 0;
    uint64_t dropped_by_rule = 0;  // lost to drop_opcode and drop_block
    // The TFTP opcode and block of the last TFTP packet lost or corrupted (0 and -1 before
    // any), so a runner can tell which exchange a failure began with.
    int last_spoiled_opcode = 0;
    int last_spoiled_block = -1;
    uint64_t blackholed = 0;
    uint64_t overflowed = 0;  // copies dropped because the bottleneck's buffer was full
};

// One direction of the link. Each direction draws from its own generator, seeded from the run's
// seed and the direction, so the fate of the nth packet of a direction does not depend on how
// the two directions happened to interleave: a seed replays a failing run.
class LinkDirection {
public:
    LinkDirection(const ImpairmentConfig& config, uint64_t seed, int direction);

    // Decides the fate of one IPv4 packet: none, one or two deliveries (three with a late copy).
    // blackholed tells that the shared blackhole switch is on, which the caller decides since it
    // spans both directions. A copy that survives loss and corruption queues for the bottleneck
    // and takes its delay (with jitter, or none when reordered) from the moment it has been sent.
    // The late copy skips the bottleneck: it stands for a copy that took another path, and comes
    // late_copy_ms after a delay of its own.
    std::vector<Delivery> Pass(const std::vector<uint8_t>& packet, Clock::time_point now,
                               bool blackholed);

    const ImpairmentTally& tally() const { return tally_; }

private:
    bool Chance(double percent);
    void NoteSpoiled(const std::vector<uint8_t>& packet);
    Clock::duration DrawDelay(bool& at_once);
    Delivery Schedule(std::vector<uint8_t> bytes, Clock::time_point now);

    ImpairmentConfig config_;
    std::mt19937_64 random_;
    ImpairmentTally tally_;
    Bottleneck bottleneck_;
};

// Flips one bit behind the IP header: in a UDP packet the receiving kernel's UDP checksum then
// fails and it drops the datagram silently. A flipped bit in the IP header could instead turn the
// packet into one for another address or protocol, which is not the fault being modelled: a
// damaged frame that the receiver discards. bit_choice picks the bit, modulo the bits available.
void FlipCheckedBit(std::vector<uint8_t>& packet, uint64_t bit_choice);

}  // namespace netbed
