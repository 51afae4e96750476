#include "pacer.h"

namespace {

constexpr int64_t kHeaderBytes = 28;  // IPv4 and UDP
constexpr int64_t kMicroseconds = 1000000;
// Before any round trip is known, a window's blocks are paced as if it took this long.
constexpr int64_t kAssumedRoundTripUs = 20000;
// The first window leaves at this many blocks per round trip (P3).
constexpr int64_t kFirstBlocksPerRoundTrip = 32;
// The queue a paced window leaves at a slower hop, in blocks (P4): well within the smallest
// router buffer met in the field, eight packets, and long enough to stand out of the noise.
constexpr int64_t kStandingQueueBlocks = 3;
// A window that met no queue raises the rate by this many blocks a window: more could overflow
// a small buffer (P4).
constexpr int64_t kProbeBlocks = 4;
// Below this much queueing a round trip is taken for the path's own: the clock's and the
// scheduler's noise.
constexpr int64_t kQueueNoiseUs = 1500;
constexpr int64_t kMostRate = int64_t{1} << 40;
// On a path that reorders blocks (P9): the copies of each block, and the time between blocks.
// Measured over 20 and 100 ms round trips with 1 to 20 ms of jitter each way, the time a block
// takes falls with the copies and the spacing, and the copies cost what they save: six copies
// 0.6 ms apart took a third of the time and a quarter of the datagrams of windows sent at once.
constexpr int kReorderCopies = 6;
constexpr int64_t kReorderSpacingUs = 600;
// The datagrams a path that reorders blocks costs per block the server takes, for each copy
// (P9): two to three where the copies get through (measured with 1 to 20 ms of jitter each way).
constexpr int64_t kMostCostPerCopy = 3;
constexpr int64_t kLeastCostPerCopy = 2;
// The blocks taken between two looks at that cost.
constexpr int64_t kCopiesCheckBlocks = 32;
// The copies never leave slower than a block of 512 bytes in 64 ms, whatever they cost: the
// rounds of W5 and W6 still move a transfer on.
constexpr int64_t kLeastReorderRate = 8000;  // bytes per second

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
    const int64_t from = Max(p->next_us, now_us - TFTP_PACING_QUANTUM_US);
    p->next_us = from + tftp_pacer_interval_us(p);
    p->copies_sent += p->copies;
}

namespace {

// P9: on a path that reorders blocks, where the copies get through, each costs two to three
// datagrams per block the server takes; more means that they no longer do, as behind a slower
// hop whose buffer they overflow: they leave slower, until the cost is back, and then faster
// again, up to 0.6 ms apart.
void PaceCopies(tftp_pacer* p, uint64_t blocks) {
    p->blocks_taken += static_cast<int64_t>(blocks);
    if (p->blocks_taken < kCopiesCheckBlocks) {
        return;
    }
    const int64_t spaced = p->datagram_bytes * kMicroseconds / kReorderSpacingUs;
    const int64_t per_block = p->copies_sent / p->blocks_taken;
    if (per_block > kMostCostPerCopy * p->copies) {
        p->rate = Max(p->rate / 2, kLeastReorderRate);
    } else if (per_block < kLeastCostPerCopy * p->copies) {
        p->rate = Min(p->rate / 3 * 4, spaced);
    }
    p->copies_sent = 0;
    p->blocks_taken = 0;
}

}  // namespace

void tftp_pacer_reordered(tftp_pacer* p) {
    p->reorders = true;
    p->copies = kReorderCopies;
    p->rate = p->datagram_bytes * kMicroseconds / kReorderSpacingUs;
    // The copies' pace answers their own cost alone: a drain under way (P5) would set a rate
    // of blocks sent once, and the blocks sent once would count as copies that did not get
    // through.
    p->after_drain = 0;
    p->copies_sent = 0;
    p->blocks_taken = 0;
}

void tftp_pacer_acked(tftp_pacer* p, uint64_t blocks, int64_t first_sent_us, int64_t last_sent_us,
                      int64_t now_us, bool gap) {
    if (p->after_drain > 0) {
        // P5: the drain lasts one window; then the path's own rate again, however this window
        // went, or a link that also loses blocks of its own would keep every later window slow.
        p->rate = p->after_drain;
        p->after_drain = 0;
    }
    if (p->reorders) {
        PaceCopies(p, blocks);
        return;
    }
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
    // P2: the path's rate is the most it delivered in the last windows; a sample may fall short
    // of it (a late wake-up, a late ACK), and hardly pass it.
    p->delivered[p->next_sample % kPacerSamples] = delivered;
    ++p->next_sample;
    int64_t most = 0;
    for (int64_t sample : p->delivered) {
        most = Max(most, sample);
    }
    const int64_t interval_us = tftp_pacer_interval_us(p);
    if (p->queue_us > Max(interval_us, kQueueNoiseUs)) {
        // P4: the blocks queued on their way, so the path delivered all it could. A queue well
        // beyond the one a window should leave times the path exactly, however the samples
        // before it went; a smaller one may be the noise of a late wake-up.
        p->starting = false;
        const bool full =
            p->queue_us > Max(2 * kStandingQueueBlocks * interval_us, 4 * kQueueNoiseUs);
        if (gap) {
            // P5: a buffer overflowed, and stays full at the path's own rate: the blocks that go
            // again leave slower, until the next window's ACK, so that it drains.
            p->after_drain = Above(p, full ? delivered : most, kStandingQueueBlocks);
            p->rate = delivered / 4 * 3;
            return;
        }
        p->rate = Above(p, full ? delivered : most, kStandingQueueBlocks);
        return;
    }
    if (gap) {
        return;  // P5: a loss of the link's own, which no rate would have avoided
    }
    // P3, P4: the window came through on time without a queue; the path may take more.
    const int64_t base = Max(p->rate, most);
    p->rate = p->starting ? Min(base * 2, kMostRate) : Above(p, base, kProbeBlocks);
}

bool tftp_pacer_may_be_gap(const tftp_pacer* p, int64_t next_sent_us, int64_t now_us) {
    return p->min_block_rtt_us < 0 || now_us - next_sent_us + kQueueNoiseUs >= p->min_block_rtt_us;
}
