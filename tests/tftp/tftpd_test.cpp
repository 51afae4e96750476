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
    // Blocks 2 to 65535 and block 1 of the next cycle each report progress once they are sent;
    // the server never acknowledges that block 1.
    int progress = 0;
    const int put = tftp_put("127.0.0.1", local.u8string().c_str(), "big.bin", CountProgress, 200,
                             2, &progress);
    EXPECT_EQ(put, TFTP_RESULT_TIMEOUT);
    EXPECT_EQ(progress, 65535);

    std::filesystem::copy_file(local, server.folder() / "served.bin");
    const auto back = dir.path() / "back.bin";
    progress = 0;
    const int get = tftp_get("127.0.0.1", back.u8string().c_str(), "served.bin", CountProgress, 200,
                             2, &progress);
    // Blocks 1 to 65535 arrive; the server's block 0 after them is refused.
    EXPECT_EQ(get, TFTP_RESULT_PROTOCOL);
    EXPECT_EQ(progress, 65535);
    EXPECT_FALSE(std::filesystem::exists(back)) << "a failed download left a file";
}

}  // namespace
