// The pacer of windowed uploads driven with made-up times: the rate it starts at, how the ACKs of
// windows through a slower hop set it, which ACKs time nothing, and the pace of copies on a path
// that reorders blocks (P1 to P6, P9 in tftp.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "pacer.h"

namespace {

constexpr int64_t kMs = 1000;  // microseconds
constexpr uint16_t kBlock = 1024;
constexpr int64_t kDatagram = kBlock + 4 + 28;
constexpr int64_t kRoundTrip = 20 * kMs;

// A path of kRoundTrip behind a hop of rate bytes per second: window blocks leave at the pacer's
// rate from start_us, and the ACK of the last comes when the hop has passed them all. Returns
// when the ACK came.
int64_t WindowThroughHop(tftp_pacer* p, uint64_t window, int64_t rate, int64_t start_us) {
    const int64_t hop_us = kDatagram * 1000000 / rate;
    int64_t now = start_us;
    int64_t free_at = 0;  // when the hop has sent what it holds
    int64_t first = -1;
    for (uint64_t i = 0; i < window; ++i) {
        while (!tftp_pacer_may_send(p, now)) {
            now = tftp_pacer_next_send_us(p);
        }
        tftp_pacer_sent(p, now);
        first = first < 0 ? now : first;
        free_at = (free_at > now ? free_at : now) + hop_us;
        if (i + 1 == window) {
            const int64_t ack = free_at + kRoundTrip;
            tftp_pacer_acked(p, window, first, now, ack, false);
            return ack;
        }
    }
    return now;
}

TEST(Pacer, TheFirstWindowLeavesAt32BlocksARoundTrip) {
    tftp_pacer p;
    tftp_pacer_init(&p, kBlock, 64, kRoundTrip, 0);
    EXPECT_EQ(p.rate, 32 * kDatagram * 1000000 / kRoundTrip);  // P3
    // P1: the blocks due within the loop's finest wait go at once, the rest at the pace.
    int sent_at_once = 0;
    while (tftp_pacer_may_send(&p, 0)) {
        tftp_pacer_sent(&p, 0);
        ++sent_at_once;
    }
    EXPECT_EQ(sent_at_once, TFTP_PACING_QUANTUM_US / tftp_pacer_interval_us(&p) + 1);
}

// P3, P4: behind a hop slower than the first pace, the rate settles just above the hop's,
// whatever the window; behind a faster one it doubles until the window goes out at once.
TEST(Pacer, WindowsThroughAHopSettleAtItsRate) {
    const struct {
        const char* why;
        uint64_t window;
        int64_t hop;
    } cases[] = {
        {"8 Mbit/s, window 64", 64, 1000000},
        {"4 Mbit/s, window 64", 64, 500000},
        {"4 Mbit/s, window 256", 256, 500000},
        {"1 Mbit/s, window 16", 16, 125000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        tftp_pacer p;
        tftp_pacer_init(&p, kBlock, c.window, kRoundTrip, 0);
        int64_t now = 0;
        for (int i = 0; i < 20; ++i) {
            now = WindowThroughHop(&p, c.window, c.hop, now);
        }
        EXPECT_FALSE(p.starting);
        EXPECT_GE(p.rate, c.hop);
        // Three blocks a window more than the hop takes, a little more at the first windows.
        EXPECT_LE(p.rate, c.hop + c.hop * 4 / static_cast<int64_t>(c.window));
    }
    tftp_pacer p;
    tftp_pacer_init(&p, kBlock, 64, kRoundTrip, 0);
    int64_t now = 0;
    for (int i = 0; i < 12; ++i) {
        now = WindowThroughHop(&p, 64, int64_t{1} << 36, now);
    }
    EXPECT_TRUE(p.starting);
    EXPECT_LT(tftp_pacer_interval_us(&p), 1);
}

// P2: an ACK of a window with a block that went twice times nothing.
TEST(Pacer, AcksOfBlocksSentAgainLeaveTheRate) {
    tftp_pacer p;
    tftp_pacer_init(&p, kBlock, 64, kRoundTrip, 0);
    const int64_t rate = p.rate;
    tftp_pacer_acked(&p, 64, -1, 10 * kMs, 40 * kMs, false);
    tftp_pacer_acked(&p, 64, 0, -1, 40 * kMs, false);
    EXPECT_EQ(p.rate, rate);
    EXPECT_TRUE(p.starting);
}

// P5: a gap without a queue is a loss of the link's own: the rate stays; after a queue it is a
// buffer that overflowed, and the rate falls to what the path delivered.
TEST(Pacer, AGapLowersTheRateOnlyAfterAQueue) {
    tftp_pacer p;
    tftp_pacer_init(&p, kBlock, 64, kRoundTrip, 0);
    const int64_t rate = p.rate;
    tftp_pacer_acked(&p, 10, 0, 1 * kMs, 1 * kMs + kRoundTrip, true);
    EXPECT_EQ(p.rate, rate);
    // 40 blocks delivered in 80 ms, the last after 60 ms in the queue: 0.5 MB/s.
    tftp_pacer_acked(&p, 40, 0, 20 * kMs, 80 * kMs + kRoundTrip, true);
    EXPECT_FALSE(p.starting);
    EXPECT_LT(p.rate, rate / 2);
}

// P6: a gap's report cannot come sooner than a block's smallest round trip after the block that
// draws it left; sooner, the ACK answers a copy.
TEST(Pacer, AnAckTooSoonForAGapAnswersACopy) {
    tftp_pacer p;
    tftp_pacer_init(&p, kBlock, 64, kRoundTrip, 0);
    EXPECT_TRUE(tftp_pacer_may_be_gap(&p, 0, 1 * kMs));  // no block timed yet
    tftp_pacer_acked(&p, 64, 0, 10 * kMs, 10 * kMs + kRoundTrip, false);
    EXPECT_FALSE(tftp_pacer_may_be_gap(&p, 50 * kMs, 60 * kMs));
    EXPECT_TRUE(tftp_pacer_may_be_gap(&p, 50 * kMs, 50 * kMs + kRoundTrip));
}

// P9: once the path is taken to reorder blocks, the copies leave a block each 0.6 ms at most,
// and their rate answers only what they cost from then on: neither the drain of a buffer that
// overflowed before (P5) nor the blocks that went before count.
TEST(Pacer, CopiesOnAReorderingPathKeepTheirOwnPace) {
    const int64_t spaced_us = 600;
    const struct {
        const char* why;
        std::function<void(tftp_pacer*)> before;
    } cases[] = {
        {"a buffer draining",
         [](tftp_pacer* p) {
             // 64 blocks delivered in 20 ms, the last after 10 ms in the queue, and a gap: the
             // rate after the drain is well above a block each 0.6 ms.
             tftp_pacer_acked(p, 64, 0, 10 * kMs, 30 * kMs + kRoundTrip, true);
             ASSERT_GT(p->after_drain, kDatagram * 1000000 / spaced_us);
         }},
        {"a thousand blocks sent alone",
         [](tftp_pacer* p) {
             for (int i = 0; i < 1000; ++i) {
                 tftp_pacer_sent(p, 0);
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        tftp_pacer p;
        tftp_pacer_init(&p, kBlock, 64, kRoundTrip, 0);
        c.before(&p);
        tftp_pacer_reordered(&p);
        // 32 blocks go as copies once each, and the server takes each: the cost of copies that
        // get through, which keeps the pace as it is.
        int64_t now = 100 * kMs;
        for (int block = 0; block < 32; ++block) {
            tftp_pacer_sent(&p, now);
            now += spaced_us;
            tftp_pacer_acked(&p, 1, -1, -1, now + kRoundTrip, true);
            EXPECT_GE(tftp_pacer_interval_us(&p), spaced_us);
        }
        EXPECT_EQ(tftp_pacer_interval_us(&p), spaced_us);
    }
}

}  // namespace
