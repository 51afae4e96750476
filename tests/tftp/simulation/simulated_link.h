// One direction of a network path in simulated time: each datagram arrives after the link's
// delay, or not at all, or twice, or late enough to pass the ones sent after it. A link with a
// rate is a slower hop with a router's buffer in front of it: datagrams wait in the buffer for
// the hop, leave it one after another at the rate, and one that finds the buffer full is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "seeded_random.h"

struct LinkFaults {
    int loss_per_mille = 0;
    int duplicate_per_mille = 0;
    int reorder_per_mille = 0;  // held back by up to reorder_us, so later datagrams pass it
    int64_t delay_us = 5000;
    int64_t reorder_us = 3000;
    // Every datagram's delay varies by up to this much either way, so datagrams sent closer
    // together than twice this may arrive in either order.
    int64_t jitter_us = 0;
    // The slower hop: bytes per second of whole IP packets (the datagram and 28 bytes of IPv4
    // and UDP headers); 0 for none. buffer_packets counts the datagrams waiting for the hop, the
    // one it is sending included.
    int64_t rate_bytes_per_s = 0;
    int buffer_packets = 64;
};

class SimulatedLink {
public:
    explicit SimulatedLink(const LinkFaults& faults) : faults_(faults) {}

    // When the copies of a datagram of size bytes sent at now_us arrive: none when the link
    // loses it or the buffer is full.
    std::vector<int64_t> Carry(size_t size, int64_t now_us, SeededRandom& random);

    // Datagrams lost because the buffer was full.
    uint64_t overflowed() const { return overflowed_; }

private:
    int64_t ArrivalOf(size_t size, int64_t now_us, SeededRandom& random);

    LinkFaults faults_;
    // When each datagram in the buffer has left the hop, in order.
    std::deque<int64_t> departures_;
    uint64_t overflowed_ = 0;
};
