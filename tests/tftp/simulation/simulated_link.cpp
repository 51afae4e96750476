#include "simulated_link.h"

namespace {

int64_t ArrivalOf(const LinkFaults& link, int64_t now_us, SeededRandom& random) {
    int64_t at = now_us + link.delay_us;
    if (random.PerMille(link.reorder_per_mille)) {
        at += 1 + static_cast<int64_t>(random.Below(static_cast<uint64_t>(link.reorder_us)));
    }
    return at;
}

}  // namespace

std::vector<int64_t> CarryDatagram(const LinkFaults& link, int64_t now_us, SeededRandom& random) {
    std::vector<int64_t> arrivals;
    if (random.PerMille(link.loss_per_mille)) {
        return arrivals;
    }
    arrivals.push_back(ArrivalOf(link, now_us, random));
    if (random.PerMille(link.duplicate_per_mille)) {
        arrivals.push_back(ArrivalOf(link, now_us, random));
    }
    return arrivals;
}
