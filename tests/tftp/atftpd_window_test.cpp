// Whole transfers through atftpd, a real server with RFC 7440 windows, compared byte for byte:
// every window and block size the server agrees to, a server with windows switched off, and the
// roll-over past block 65535, which atftpd numbers 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "atftpd_server.h"
#include "temp_dir.h"
#include "tftp.h"

namespace {

// Windows of large blocks overflow atftpd's receive buffer even on loopback (Linux's default
// 208 KiB holds about 13 blocks of 8192 bytes), and a window whose tail was lost costs a time-out
// before it goes again: a short one keeps the table quick.
constexpr int32_t kTimeoutMs = 200;
constexpr int16_t kRetries = 10;

// Blocks a file of size bytes takes: one more than the full ones, the last short or empty.
size_t BlockCount(size_t size, size_t block_size) {
    return size / block_size + 1;
}

// atftpd acknowledges the last block before it has written and closed the file: a bounded wait
// for the file to be whole.
bool ArrivesWhole(const std::filesystem::path& file, const std::vector<uint8_t>& content) {
    for (int i = 0; i < 100; ++i) {
        if (ReadAll(file) == content) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
}

// Puts content on the server as name, then gets it back; both must be byte-identical.
void RoundTrip(const AtftpdServer& server, const TempDir& dir, const std::vector<uint8_t>& content,
               const std::string& name, const tftp_options& options) {
    const auto local = dir.Write(name + ".up", content);
    ASSERT_EQ(tftp_transfer("127.0.0.1", local.u8string().c_str(), name.c_str(), TFTP_WRQ, nullptr,
                            kTimeoutMs, kRetries, nullptr, &options),
              TFTP_OK)
        << server.Log();
    EXPECT_TRUE(ArrivesWhole(server.folder() / name, content)) << "upload differs";

    const auto back = dir.path() / (name + ".down");
    ASSERT_EQ(tftp_transfer("127.0.0.1", back.u8string().c_str(), name.c_str(), TFTP_RRQ, nullptr,
                            kTimeoutMs, kRetries, nullptr, &options),
              TFTP_OK)
        << server.Log();
    EXPECT_TRUE(ReadAll(back) == content) << "download differs";
}

tftp_options Options(uint16_t window, uint16_t block_size, uint16_t rollover_to = 1) {
    tftp_options o;
    o.window_size = window;
    o.block_size = block_size;
    o.rollover_to = rollover_to;
    return o;
}

class AtftpdTest : public ::testing::Test {
protected:
    explicit AtftpdTest(std::vector<std::string> server_args = {}) : server_(server_args) {}
    void SetUp() override {
        if (!server_.running()) {
            GTEST_SKIP() << "no atftpd (scripts/unpack-atftpd prints it) or it did not start";
        }
        tftp_set_port(server_.port());
    }
    AtftpdServer server_;
    TempDir dir_;
};

class AtftpdWindows : public AtftpdTest,
                      public ::testing::WithParamInterface<std::tuple<uint16_t, uint16_t>> {};

TEST_P(AtftpdWindows, UploadsAndDownloadsAreByteIdentical) {
    const auto [window, block_size] = GetParam();
    // Two windows and a part, at most 1 MiB; one file ends with a short block, the other is
    // whole blocks and ends with an empty one.
    constexpr size_t kMostBytes = 1 << 20;
    const size_t blocks = std::min<size_t>(2 * window + 1, kMostBytes / block_size);
    const size_t ragged = blocks * block_size + block_size / 3 + 1;
    const size_t whole = blocks * block_size;
    for (const size_t size : {ragged, whole}) {
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
        RoundTrip(server_, dir_, PatternBytes(size, static_cast<unsigned>(size)),
                  "f" + std::to_string(size), Options(window, block_size));
    }
    if (window > 1) {
        // All four requests were answered with the window asked for.
        EXPECT_EQ(server_.LogLinesWith({"sent OACK", "windowsize: " + std::to_string(window)}), 4)
            << server_.Log();
    }
}

INSTANTIATE_TEST_SUITE_P(WindowsAndBlockSizes, AtftpdWindows,
                         ::testing::Combine(::testing::Values<uint16_t>(1, 4, 16, 64),
                                            ::testing::Values<uint16_t>(512, 1024, 1428, 8192,
                                                                        65464)),
                         [](const auto& info) {
                             return "window" + std::to_string(std::get<0>(info.param)) +
                                    "_blksize" + std::to_string(std::get<1>(info.param));
                         });

// A server that does not know windows leaves the option out of its OACK: the transfer then goes
// one block at a time, the server acknowledging every block in an upload and being sent an ACK
// for every block (and one for its OACK) in a download.
class AtftpdWithoutWindows : public AtftpdTest {
protected:
    AtftpdWithoutWindows() : AtftpdTest({"--no-windowsize"}) {}
};

TEST_F(AtftpdWithoutWindows, GetsOneBlockAtATime) {
    const auto content = PatternBytes(40 * 1024 + 300);
    RoundTrip(server_, dir_, content, "image.bin", Options(16, 1024));
    ASSERT_TRUE(server_.WaitForLogLines({"End of transfer"}, 2)) << server_.Log();
    const int blocks = static_cast<int>(BlockCount(content.size(), 1024));
    EXPECT_EQ(server_.LogLinesWith({"sent ACK"}), blocks) << server_.Log();
    EXPECT_EQ(server_.LogLinesWith({"received ACK"}), blocks + 1) << server_.Log();
}

// atftpd numbers the block after 65535 as 0. 65536 blocks of 64 bytes cost 4 MiB; a smaller
// block size leaves no room for atftpd's OACK, which it insists fit in one block.
TEST_F(AtftpdTest, PastBlock65535WithRollOverToZero) {
    RoundTrip(server_, dir_, PatternBytes(65536 * 64 + 100), "big.bin", Options(64, 64, 0));
}

TEST_F(AtftpdTest, PastBlock65535WithRollOverToOneSaysToTryZero) {
    const auto local = dir_.Write("big.bin", PatternBytes(65536 * 64 + 100));
    const tftp_options options = Options(64, 64);
    const int result = tftp_transfer("127.0.0.1", local.u8string().c_str(), "big.bin", TFTP_WRQ,
                                     nullptr, kTimeoutMs, 2, nullptr, &options);
    EXPECT_EQ(result, TFTP_RESULT_ROLLOVER_ZERO);
    EXPECT_NE(std::string(tftp_result_text(result)).find("try --rollover 0"), std::string::npos)
        << tftp_result_text(result);
}

}  // namespace
