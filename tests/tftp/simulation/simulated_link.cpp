/*
 * Carry first decides on loss and duplication, then ArrivalOf takes each surviving copy through
 * the buffer, the delay, the jitter and any holding back.
 */
#include "simulated_link.h"

namespace {

constexpr int64_t kHeaderBytes = 28;  // IPv4 and UDP

}  // namespace

int64_t SimulatedLink::ArrivalOf(size_t size, int64_t now_us, SeededRandom& random) {
    int64_t at = now_us;
    if (faults_.rate_bytes_per_s > 0) {
        while (!departures_.empty() && departures_.front() <= now_us) {
            departures_.pop_front();
        }
        if (departures_.size() >= static_cast<size_t>(faults_.buffer_packets)) {
            ++overflowed_;
            return -1;
        }
        const int64_t start = departures_.empty() ? now_us : departures_.back();
        const int64_t bytes = static_cast<int64_t>(size) + kHeaderBytes;
        // Rounded up to a whole microsecond: 516 bytes at 1,000,000 bytes/s make 544 with headers,
        // so the datagram leaves 544 us after the one before it.
        at = start + (bytes * 1000000 + faults_.rate_bytes_per_s - 1) / faults_.rate_bytes_per_s;
        departures_.push_back(at);
    }
    at += faults_.delay_us;
    if (faults_.jitter_us > 0) {
        const uint64_t span = static_cast<uint64_t>(2 * faults_.jitter_us + 1);
        at += static_cast<int64_t>(random.Below(span)) - faults_.jitter_us;
    }
    if (random.PerMille(faults_.reorder_per_mille)) {
        at += 1 + static_cast<int64_t>(random.Below(static_cast<uint64_t>(faults_.reorder_us)));
    }
    return at;
}

std::vector<int64_t> SimulatedLink::Carry(size_t size, int64_t now_us, SeededRandom& random) {
    std::vector<int64_t> arrivals;
    if (random.PerMille(faults_.loss_per_mille)) {
        return arrivals;
    }
    // Loss is drawn before this, so a lost datagram takes no place in the buffer. A duplicate
    // below takes a place and draws a delay of its own, so it may arrive before the first copy.
    const int64_t first = ArrivalOf(size, now_us, random);
    if (first >= 0) {
        arrivals.push_back(first);
    }
    if (random.PerMille(faults_.duplicate_per_mille)) {
        const int64_t copy = ArrivalOf(size, now_us, random);
        if (copy >= 0) {
            arrivals.push_back(copy);
        }
    }
    return arrivals;
}
