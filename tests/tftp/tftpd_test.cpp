// Whole transfers through a real TFTP server, compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "temp_dir.h"
#include "tftp.h"
#include "tftpd_server.h"

namespace {

int CountProgress(int event, int, const char*, void* user) {
    if (event == TFTP_EVENT_PROGRESS) {
        ++*static_cast<int*>(user);
    }
    return 0;
}

class RealServer : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        if (!server_.running()) {
            GTEST_SKIP() << kTftpdPath << " is not installed (package tftpd-hpa)";
        }
        tftp_set_port(server_.port());
    }
    TftpdServer server_;
    TempDir dir_;
};

TEST_P(RealServer, UploadAndDownloadAreByteIdentical) {
    const size_t size = GetParam();
    const auto content = PatternBytes(size, static_cast<unsigned>(size));
    const auto local = dir_.Write("up.bin", content);
    ASSERT_EQ(
        tftp_put("127.0.0.1", local.u8string().c_str(), "image.bin", nullptr, 2000, 5, nullptr),
        TFTP_OK);
    EXPECT_TRUE(ReadAll(server_.folder() / "image.bin") == content);

    const auto back = dir_.path() / "down.bin";
    ASSERT_EQ(
        tftp_get("127.0.0.1", back.u8string().c_str(), "image.bin", nullptr, 2000, 5, nullptr),
        TFTP_OK);
    EXPECT_TRUE(ReadAll(back) == content);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealServer,
                         ::testing::Values(0, 1, 511, 512, 513, 1023, 1024, 1025, 1 << 20));

// in.tftpd listening on [::1]: both directions arrive whole, to the address in any spelling.
TEST(RealServerOnIpv6, UploadAndDownloadAreByteIdentical) {
    TftpdServer server(Loopback::kIpv6);
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed, or this system has no IPv6 loopback";
    }
    TempDir dir;
    tftp_set_port(server.port());
    for (const size_t size : {size_t{0}, size_t{1025}, size_t{1} << 20}) {
        for (const char* address : {"::1", "0:0:0:0:0:0:0:1"}) {
            SCOPED_TRACE(std::to_string(size) + " bytes to " + address);
            const auto content = PatternBytes(size, static_cast<unsigned>(size));
            const auto local = dir.Write("up.bin", content);
            ASSERT_EQ(
                tftp_put(address, local.u8string().c_str(), "image.bin", nullptr, 2000, 5, nullptr),
                TFTP_OK);
            EXPECT_TRUE(ReadAll(server.folder() / "image.bin") == content);
            const auto back = dir.path() / "down.bin";
            ASSERT_EQ(
                tftp_get(address, back.u8string().c_str(), "image.bin", nullptr, 2000, 5, nullptr),
                TFTP_OK);
            EXPECT_TRUE(ReadAll(back) == content);
        }
    }
}

TEST(RealServerWithoutBlockSizeOption, FallsBackTo512ByteBlocks) {
    TftpdServer server({"-r", "blksize"});
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed";
    }
    TempDir dir;
    const auto content = PatternBytes(3000);
    const auto local = dir.Write("up.bin", content);
    tftp_set_port(server.port());
    int progress_events = 0;
    ASSERT_EQ(tftp_put("127.0.0.1", local.u8string().c_str(), "image.bin", CountProgress, 2000, 5,
                       &progress_events),
              TFTP_OK);
    EXPECT_TRUE(ReadAll(server.folder() / "image.bin") == content);
    // 3000 bytes are 6 blocks of 512, each acknowledged with an event.
    EXPECT_EQ(progress_events, 6);
}

TEST_P(RealServer, ADownloadOfAMissingFileLeavesTheLocalFileAsItWas) {
    const auto old_content = PatternBytes(GetParam(), 7);
    const auto local = dir_.Write("keep.bin", old_content);
    EXPECT_EQ(
        tftp_get("127.0.0.1", local.u8string().c_str(), "missing.bin", nullptr, 2000, 5, nullptr),
        TFTP_ERR_NOT_FOUND);
    ASSERT_NE(tftp_last_error_message(), nullptr) << "the server said so, not the local side";
    EXPECT_TRUE(ReadAll(local) == old_content);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left behind";
}

// in.tftpd numbers the block after 65535 as 0, the devices as 1. Such a transfer must end in a
// reported failure at the roll-over, never in success with the last part missing or misplaced.
TEST(RealServerPastTheRollOver, EndsInAReportedFailureAtTheRollOver) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed";
    }
    TempDir dir;
    const auto content = PatternBytes(65536 * 1024 + 100);
    const auto local = dir.Write("big.bin", content);
    tftp_set_port(server.port());
    // Blocks 1 to 65535 each report progress once acknowledged; the server drops the block
    // numbered 1 after them without a word, which names the numbering it likely uses.
    int progress = 0;
    const int put = tftp_put("127.0.0.1", local.u8string().c_str(), "big.bin", CountProgress, 200,
                             2, &progress);
    EXPECT_EQ(put, TFTP_RESULT_SILENT_ROLLOVER_ZERO);
    EXPECT_EQ(progress, 65535);

    std::filesystem::copy_file(local, server.folder() / "served.bin");
    const auto back = dir.path() / "back.bin";
    progress = 0;
    const int get = tftp_get("127.0.0.1", back.u8string().c_str(), "served.bin", CountProgress, 200,
                             2, &progress);
    // Blocks 1 to 65535 arrive; the server's block 0 after them names the other numbering.
    EXPECT_EQ(get, TFTP_RESULT_ROLLOVER_ZERO);
    EXPECT_EQ(progress, 65535);
    EXPECT_FALSE(std::filesystem::exists(back)) << "a failed download left a file";
}

tftp_options Options(uint16_t window, uint16_t block_size, uint16_t rollover_to) {
    tftp_options o;
    o.window_size = window;
    o.block_size = block_size;
    o.rollover_to = rollover_to;
    return o;
}

int Put(const std::filesystem::path& local, const char* remote, tftp_callback callback,
        int32_t timeout_ms, int16_t retries, void* user, const tftp_options& options) {
    return tftp_transfer("127.0.0.1", local.u8string().c_str(), remote, TFTP_WRQ, callback,
                         timeout_ms, retries, user, &options);
}

int Get(const std::filesystem::path& local, const char* remote, tftp_callback callback,
        int32_t timeout_ms, int16_t retries, void* user, const tftp_options& options) {
    return tftp_transfer("127.0.0.1", local.u8string().c_str(), remote, TFTP_RRQ, callback,
                         timeout_ms, retries, user, &options);
}

// in.tftpd knows no "windowsize" and leaves it out of its OACK: the transfer goes one block at a
// time, one progress event per block, in both directions.
TEST(RealServerAskedForAWindow, GoesOneBlockAtATime) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed";
    }
    const tftp_options options = Options(16, TFTP_MAX_BLOCK_SIZE, 1);
    TempDir dir;
    const auto content = PatternBytes(100 * 1024 + 33);  // 101 blocks
    const auto local = dir.Write("up.bin", content);
    tftp_set_port(server.port());
    int progress = 0;
    ASSERT_EQ(Put(local, "image.bin", CountProgress, 2000, 5, &progress, options), TFTP_OK);
    EXPECT_TRUE(ReadAll(server.folder() / "image.bin") == content);
    EXPECT_EQ(progress, 101);
    const auto back = dir.path() / "down.bin";
    progress = 0;
    ASSERT_EQ(Get(back, "image.bin", CountProgress, 2000, 5, &progress, options), TFTP_OK);
    EXPECT_TRUE(ReadAll(back) == content);
    EXPECT_EQ(progress, 101);
}

// With 8-byte blocks 512 KiB cross the roll-over. in.tftpd numbers the block after 65535 as 0:
// with that number both directions arrive whole; with 1 the upload fails naming the cause, once
// the server has asked for its block 0 again (it does so after its own 100 ms here).
TEST(RealServerPastTheRollOver, WorksWithRolloverZeroAndNamesTheMismatchOtherwise) {
    TftpdServer server({"-T", "100000"});
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed";
    }
    TempDir dir;
    const auto content = PatternBytes(8 * 65600 + 5);
    const auto local = dir.Write("up.bin", content);
    tftp_set_port(server.port());
    {
        const tftp_options options = Options(1, 8, 0);
        ASSERT_EQ(Put(local, "image.bin", nullptr, 2000, 5, nullptr, options), TFTP_OK);
        EXPECT_TRUE(ReadAll(server.folder() / "image.bin") == content);
        const auto back = dir.path() / "down.bin";
        ASSERT_EQ(Get(back, "image.bin", nullptr, 2000, 5, nullptr, options), TFTP_OK);
        EXPECT_TRUE(ReadAll(back) == content);
    }
    EXPECT_EQ(Put(local, "other.bin", nullptr, 300, 3, nullptr, Options(1, 8, 1)),
              TFTP_RESULT_ROLLOVER_ZERO);
    // The download says the same at once: DATA 0 where 1 is due.
    const auto back = dir.path() / "down1.bin";
    EXPECT_EQ(Get(back, "image.bin", nullptr, 300, 3, nullptr, Options(1, 8, 1)),
              TFTP_RESULT_ROLLOVER_ZERO);
    EXPECT_FALSE(std::filesystem::exists(back));
}

}  // namespace
