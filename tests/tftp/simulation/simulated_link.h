// One direction of a network path in simulated time: each datagram arrives after the link's
// delay, or not at all, or twice, or late enough to pass the ones sent after it.
#pragma once

#include <cstdint>
#include <vector>

#include "seeded_random.h"

struct LinkFaults {
    int loss_per_mille = 0;
    int duplicate_per_mille = 0;
    int reorder_per_mille = 0;  // held back by up to reorder_us, so later datagrams pass it
    int64_t delay_us = 5000;
    int64_t reorder_us = 3000;
};

// When the copies of a datagram sent at now_us arrive: none when the link loses it.
std::vector<int64_t> CarryDatagram(const LinkFaults& link, int64_t now_us, SeededRandom& random);
