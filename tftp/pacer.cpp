#include "pacer.h"

namespace {

constexpr int64_t kHeaderBytes = 28;  // IPv4 and UDP
constexpr int64_t kMicroseconds = 1000000;
// Before any round trip is known, a window's blocks are paced as if it took this long.
constexpr int64_t kAssumedRoundTripUs = 20000;
// The first window leaves at this many blocks per round trip (P3).
constexpr int64_t kFirstBlocksPerRoundTrip = 32;
// How far a wake-up may come late before the blocks it missed are lost to the pace: the blocks
// due in that time go together, a burst no buffer notices (P1).
constexpr int64_t kCatchUpUs = 1000;
// The queue a paced window may leave at a slower hop, and the most a probe may add, in blocks
// (P4): both fit the smallest router buffer met in the field, eight packets.
constexpr int64_t kStandingQueueBlocks = 2;
constexpr int64_t kProbeBlocks = 4;
// Below this much queueing a round trip is taken for the path's own: the clock's and the
// scheduler's noise.
constexpr int64_t kQueueNoiseUs = 500;
constexpr int64_t kMostRate = int64_t{1} << 40;

int64_t Max(int64_t a, int64_t b) {
    return a > b ? a : b;
}

int64_t Min(int64_t a, int64_t b) {
    return a < b ? a : b;
}

// rate x (window + extra) / window: a rate whose window, where the path delivers rate, leaves
// extra blocks queued at its end.
int64_t Above(const tftp_pacer* p, int64_t rate, int64_t extra) {
    const int64_t window = static_cast<int64_t>(p->window);
    return Min(rate / window * (window + extra) + rate % window * (window + extra) / window,
               kMostRate);
}

}  // namespace

void tftp_pacer_init(tftp_pacer* p, uint16_t block_size, uint64_t window, int64_t round_trip_us,
                     int64_t now_us) {
    *p = tftp_pacer{};
    p->datagram_bytes = int64_t{block_size} + 4 + kHeaderBytes;
    p->window = window < 1 ? 1 : window;
    p->min_rtt_us = round_trip_us;
    const int64_t rtt = round_trip_us > 0 ? round_trip_us : kAssumedRoundTripUs;
    p->rate = Min(kFirstBlocksPerRoundTrip * p->datagram_bytes * kMicroseconds / rtt, kMostRate);
    p->next_us = now_us;
}

int64_t tftp_pacer_interval_us(const tftp_pacer* p) {
    return p->datagram_bytes * kMicroseconds / Max(p->rate, 1);
}

void tftp_pacer_sent(tftp_pacer* p, int64_t now_us) {
    const int64_t from = Max(p->next_us, now_us - kCatchUpUs);
    p->next_us = from + tftp_pacer_interval_us(p);
}

void tftp_pacer_acked(tftp_pacer* p, uint64_t blocks, int64_t first_sent_us, int64_t last_sent_us,
                      int64_t now_us, bool gap) {
    if (first_sent_us < 0 || last_sent_us < 0 || blocks == 0) {
        return;  // P2: blocks sent again may have been answered by either copy
    }
    const int64_t rtt_us = now_us - last_sent_us;
    if (p->min_rtt_us < 0 || rtt_us < p->min_rtt_us) {
        p->min_rtt_us = rtt_us;
    }
    if (p->min_block_rtt_us < 0 || rtt_us < p->min_block_rtt_us) {
        p->min_block_rtt_us = rtt_us;
    }
    // P2: the time the path took to deliver the blocks, less the round trip's own part.
    const int64_t spent_us =
        Max(now_us - first_sent_us - p->min_rtt_us, last_sent_us - first_sent_us + 1);
    const int64_t bytes = static_cast<int64_t>(blocks) * p->datagram_bytes;
    const int64_t delivered = Min(bytes * kMicroseconds / Max(spent_us, 1), kMostRate);
    // A server reports a gap when the block after the missing one reaches it: its ACK comes a
    // block later than the block it names would have drawn one.
    p->queue_us = rtt_us - p->min_rtt_us - (gap ? tftp_pacer_interval_us(p) : 0);
    const int64_t queue_us = p->queue_us;
    if (queue_us > Max(tftp_pacer_interval_us(p), kQueueNoiseUs)) {
        // P4, P5: the blocks queued on their way, so the path delivered all it could: that is
        // its rate. A gap after such a queue is a buffer that overflowed.
        p->starting = false;
        p->rate = Above(p, delivered, kStandingQueueBlocks);
        return;
    }
    // P3, P4: the blocks came through without a queue; the path may take more. A gap without a
    // queue is a loss of the link's own, which no rate would have avoided.
    const int64_t base = Max(p->rate, delivered);
    p->rate = p->starting ? Min(base * 2, kMostRate) : Above(p, base, kProbeBlocks);
}

bool tftp_pacer_may_be_gap(const tftp_pacer* p, int64_t next_sent_us, int64_t now_us) {
    return p->min_block_rtt_us < 0 || now_us - next_sent_us + kQueueNoiseUs >= p->min_block_rtt_us;
}
