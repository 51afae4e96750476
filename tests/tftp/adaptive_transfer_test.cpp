// Whole uploads with the adaptive retransmission timer against a scripted server: a device that
// pauses now and then is not flooded, one that goes silent is given up no sooner than with the
// fixed timer, and duplicates never draw a packet.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "fake_server.h"
#include "temp_dir.h"
#include "tftp.h"

namespace {

using Clock = std::chrono::steady_clock;

tftp_options Timer(tftp_retransmit mode) {
    tftp_options o;
    o.retransmit = mode;
    return o;
}

int Put(FakeServer& server, const TempDir& dir, const Bytes& content, int32_t timeout_ms,
        int16_t retries, tftp_retransmit mode = TFTP_RETRANSMIT_ADAPTIVE) {
    const auto path = dir.Write("image.bin", content);
    tftp_set_port(server.request_port());
    const tftp_options options = Timer(mode);
    const int result = tftp_transfer("127.0.0.1", path.u8string().c_str(), "KEL-ORA-NX", TFTP_WRQ,
                                     nullptr, timeout_ms, retries, nullptr, &options);
    server.Join();
    return result;
}

// Flash being erased: the device answers at once, except on every 64th block, which it holds
// for 300 ms. The adaptive timer may send a few packets into each pause, but no more than 1.05
// per block in all.
TEST(AdaptiveTransfer, ADeviceThatPausesNowAndThenIsNotFlooded) {
    TempDir dir;
    FakeServer server;
    constexpr int kBlocks = 64 * 5;
    const Bytes content = PatternBytes(1024 * (kBlocks - 1) + 500);
    UploadScript script;
    script.on_data = [](FakeServer&, uint16_t block, int copy) {
        if (block % 64 == 0 && copy == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return true;
    };
    UploadOutcome out;
    server.Start([&](FakeServer& s) { out = ServeUpload(s, script, 1024); });
    EXPECT_EQ(Put(server, dir, content, TFTP_UPDATE_TIMEOUT_MS, TFTP_UPDATE_RETRIES), TFTP_OK);
    EXPECT_TRUE(out.file == content);
    const double per_block = static_cast<double>(out.data_packets) / kBlocks;
    ::testing::Test::RecordProperty("data_per_block", std::to_string(per_block));
    std::printf("DATA per block: %.3f (%d for %d blocks)\n", per_block, out.data_packets, kBlocks);
    EXPECT_LE(per_block, 1.05);
}

// A device that stops answering in the middle: the adaptive timer resends sooner and more often,
// but gives up only after (retries + 1) x time-out of silence, as the fixed timer does.
TEST(AdaptiveTransfer, ADeviceThatFallsSilentIsGivenUpNoSoonerThanWithTheFixedTimer) {
    constexpr int32_t kTimeoutMs = 200;
    constexpr int16_t kRetries = 3;
    struct Case {
        tftp_retransmit mode;
        int fewest_copies;  // of the block that meets the silence
        int most_copies;
    } cases[] = {
        {TFTP_RETRANSMIT_FIXED, kRetries + 1, kRetries + 1},
        // Waits of 50, 100, 200, 200, 200 and 50 ms: two doublings up to the time-out.
        {TFTP_RETRANSMIT_ADAPTIVE, kRetries + 1, kRetries + 1 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        FakeServer server;
        Clock::time_point silence_began;
        UploadScript script;
        script.on_data = [&](FakeServer&, uint16_t block, int copy) {
            if (block == 4 && copy == 1) {
                silence_began = Clock::now();
            }
            return block < 4;
        };
        UploadOutcome out;
        server.Start([&](FakeServer& s) { out = ServeUpload(s, script, 1024); });
        const auto path = dir.Write("image.bin", PatternBytes(10 * 1024));
        tftp_set_port(server.request_port());
        const tftp_options options = Timer(c.mode);
        const int result = tftp_transfer("127.0.0.1", path.u8string().c_str(), "x", TFTP_WRQ,
                                         nullptr, kTimeoutMs, kRetries, nullptr, &options);
        const auto gave_up = Clock::now();
        server.Join();
        EXPECT_EQ(result, TFTP_RESULT_TIMEOUT);
        EXPECT_GE(out.copies[4], c.fewest_copies);
        EXPECT_LE(out.copies[4], c.most_copies);
        // Not a speed: a lower bound, one time-out short of the silence, since the server saw
        // the block a little after the client sent it.
        EXPECT_GE(gave_up - silence_began, std::chrono::milliseconds(kRetries * kTimeoutMs));
    }
}

// Duplicated ACKs draw no DATA with the adaptive timer either (no Sorcerer's Apprentice).
TEST(AdaptiveTransfer, DuplicatedAcksDoNotMultiplyData) {
    TempDir dir;
    FakeServer server;
    const Bytes content = PatternBytes(20 * 1024 + 5);
    UploadScript script;
    script.ack_copies = 3;
    UploadOutcome out;
    server.Start([&](FakeServer& s) { out = ServeUpload(s, script, 1024); });
    EXPECT_EQ(Put(server, dir, content, 2000, 3), TFTP_OK);
    EXPECT_TRUE(out.file == content);
    EXPECT_EQ(out.data_packets, 21);
}

}  // namespace
