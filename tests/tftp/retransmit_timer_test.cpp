// The retransmission timer driven with made-up times: how long each wait lasts, when the
// transfer gives up, which answers are measured, and what a device that pauses now and then is
// sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "retransmit_timer.h"

namespace {

constexpr int64_t kMs = 1000;  // microseconds

// The waits of one packet that is never answered, until the timer gives up.
std::vector<int32_t> WaitsUntilGivingUp(tftp_retransmit_timer* t) {
    std::vector<int32_t> waits = {tftp_timer_wait_ms(t)};
    while (tftp_timer_expired(t)) {
        waits.push_back(tftp_timer_wait_ms(t));
    }
    return waits;
}

int64_t Sum(const std::vector<int32_t>& waits) {
    int64_t sum = 0;
    for (const int32_t w : waits) {
        sum += w;
    }
    return sum;
}

// A device that goes silent: the adaptive timer sends more often at first, but gives up only
// when the fixed timer would, after (retries + 1) x time-out of silence, and no wait is longer
// than the time-out.
TEST(RetransmitTimer, ASilentDeviceIsGivenUpAfterTheSameSilenceWithEitherTimer) {
    struct Case {
        const char* why;
        tftp_retransmit mode;
        int32_t timeout_ms;
        int16_t retries;
        bool quick_answers_first;  // a quick exchange has been measured before the silence
        std::vector<int32_t> waits;
    } cases[] = {
        {"fixed: retries + 1 waits of the time-out",
         TFTP_RETRANSMIT_FIXED,
         1000,
         3,
         true,
         {1000, 1000, 1000, 1000}},
        {"adaptive, silent from the request: nothing measured, so as fixed",
         TFTP_RETRANSMIT_ADAPTIVE,
         1000,
         3,
         false,
         {1000, 1000, 1000, 1000}},
        {"adaptive after quick answers: from the floor, doubling, the last wait cut short",
         TFTP_RETRANSMIT_ADAPTIVE,
         1000,
         3,
         true,
         {50, 100, 200, 400, 800, 1000, 1000, 450}},
        {"adaptive, the product's 1000 ms x 15",
         TFTP_RETRANSMIT_ADAPTIVE,
         1000,
         15,
         true,
         {50,   100,  200,  400,  800,  1000, 1000, 1000, 1000, 1000,
          1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 450}},
        {"adaptive with a time-out below the floor: the time-out wins",
         TFTP_RETRANSMIT_ADAPTIVE,
         30,
         2,
         true,
         {30, 30, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        tftp_retransmit_timer t;
        tftp_timer_init(&t, c.mode, c.timeout_ms, c.retries, TFTP_ADAPTIVE_FLOOR_MS);
        tftp_timer_start(&t, 0);
        int64_t now = 0;
        if (c.quick_answers_first) {
            for (int i = 0; i < 5; ++i) {
                now += 200;  // 0.2 ms round trips
                tftp_timer_answered(&t, now);
            }
        }
        const std::vector<int32_t> waits = WaitsUntilGivingUp(&t);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(Sum(waits), (int64_t{c.retries} + 1) * c.timeout_ms);
        EXPECT_GE(waits.size(), static_cast<size_t>(c.retries) + 1);
    }
}

// An answer restarts the silence: losses that are spread out never add up to giving up.
TEST(RetransmitTimer, AnAnswerStartsTheSilenceAfresh) {
    for (const tftp_retransmit mode : {TFTP_RETRANSMIT_FIXED, TFTP_RETRANSMIT_ADAPTIVE}) {
        SCOPED_TRACE(mode);
        tftp_retransmit_timer t;
        tftp_timer_init(&t, mode, 100, 1, TFTP_ADAPTIVE_FLOOR_MS);
        tftp_timer_start(&t, 0);
        int64_t now = 0;
        for (int block = 0; block < 100; ++block) {
            ASSERT_TRUE(tftp_timer_expired(&t));
            now += 150 * kMs;
            tftp_timer_answered(&t, now);
        }
    }
}

// The wait follows the round trip: the smoothed round trip plus four times its variation, at
// least the margin above it, within the floor and the time-out.
TEST(RetransmitTimer, TheWaitFollowsTheMeasuredRoundTrip) {
    struct Case {
        const char* why;
        std::vector<int64_t> round_trips_us;
        int32_t wait_ms;
    } cases[] = {
        {"a quick link: the floor", {200, 300, 250, 200}, TFTP_ADAPTIVE_FLOOR_MS},
        // First: 80 + 4 x 40; then the variation shrinks to 30 and 22.5 and the wait with it.
        {"one measurement: twice the round trip and a half", {80 * kMs}, 240},
        {"a steady slow link: the margin above the round trip", std::vector<int64_t>(60, 200 * kMs),
         200 + TFTP_ADAPTIVE_MARGIN_MS},
        {"a link slower than the time-out: the time-out", {900 * kMs, 1200 * kMs}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        tftp_retransmit_timer t;
        tftp_timer_init(&t, TFTP_RETRANSMIT_ADAPTIVE, 1000, 15, TFTP_ADAPTIVE_FLOOR_MS);
        tftp_timer_start(&t, 0);
        int64_t now = 0;
        for (const int64_t rtt : c.round_trips_us) {
            now += rtt;
            tftp_timer_answered(&t, now);
        }
        EXPECT_EQ(tftp_timer_wait_ms(&t), c.wait_ms);
    }
}

// Karn's rule: an answer to a packet that was sent again measures nothing (it may answer either
// copy); it still ends the back-off, since the transfer moved forward.
TEST(RetransmitTimer, OnlyTheAnswerToAPacketSentOnceIsMeasured) {
    tftp_retransmit_timer t;
    tftp_timer_init(&t, TFTP_RETRANSMIT_ADAPTIVE, 1000, 15, TFTP_ADAPTIVE_FLOOR_MS);
    tftp_timer_start(&t, 0);
    int64_t now = 200;
    tftp_timer_answered(&t, now);
    ASSERT_EQ(tftp_timer_wait_ms(&t), TFTP_ADAPTIVE_FLOOR_MS);
    // Lost twice, answered 600 ms after the first send: not taken for a 600 ms round trip.
    ASSERT_TRUE(tftp_timer_expired(&t));
    ASSERT_TRUE(tftp_timer_expired(&t));
    now += 600 * kMs;
    tftp_timer_answered(&t, now);
    EXPECT_EQ(t.srtt_us, 200);
    EXPECT_EQ(tftp_timer_wait_ms(&t), TFTP_ADAPTIVE_FLOOR_MS);
    // Answered at once, sent once: measured, and the wait is the floor again.
    now += 300;
    tftp_timer_answered(&t, now);
    EXPECT_EQ(tftp_timer_wait_ms(&t), TFTP_ADAPTIVE_FLOOR_MS);
}

// Packets per block for a device that answers each block's first copy after answer_us(block)
// and a timer with the given floor: the packets that went out before the answer came.
double PacketsPerBlock(int32_t floor_ms, int blocks, const std::function<int64_t(int)>& answer_us) {
    tftp_retransmit_timer t;
    tftp_timer_init(&t, TFTP_RETRANSMIT_ADAPTIVE, 1000, 15, floor_ms);
    int64_t now = 0;
    tftp_timer_start(&t, now);
    tftp_timer_answered(&t, now += 200);  // the request
    int packets = 0;
    for (int block = 1; block <= blocks; ++block) {
        const int64_t sent = now;
        int64_t waited_us = 0;
        ++packets;
        while (waited_us + int64_t{tftp_timer_wait_ms(&t)} * kMs <= answer_us(block)) {
            waited_us += int64_t{tftp_timer_wait_ms(&t)} * kMs;
            EXPECT_TRUE(tftp_timer_expired(&t));
            ++packets;
        }
        now = sent + answer_us(block);
        tftp_timer_answered(&t, now);
    }
    return static_cast<double>(packets) / blocks;
}

// Flash that is erased now and then: the device answers in 0.2 ms, but takes 300 ms on every
// 64th block. The doubling from the floor sends a few packets into each pause; the floor is the
// lowest that keeps this under 1.05 packets per block with room to spare (25 ms would reach
// 1.047), and loss on a quick link costs no more than it.
TEST(RetransmitTimer, ADeviceThatPausesOnEvery64thBlockIsNotFlooded) {
    const auto pause_every_64th = [](int block) -> int64_t {
        return block % 64 == 0 ? 300 * kMs : 200;
    };
    struct Case {
        int32_t floor_ms;
        double per_block;  // (64 + packets into the pause) / 64
    } cases[] = {
        {10, 68.0 / 64},  {25, 67.0 / 64},  {TFTP_ADAPTIVE_FLOOR_MS, 66.0 / 64},
        {100, 66.0 / 64}, {150, 65.0 / 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.floor_ms);
        EXPECT_DOUBLE_EQ(PacketsPerBlock(c.floor_ms, 64 * 20, pause_every_64th), c.per_block);
    }
    EXPECT_LE(PacketsPerBlock(TFTP_ADAPTIVE_FLOOR_MS, 64 * 20, pause_every_64th), 1.05);
}

}  // namespace
