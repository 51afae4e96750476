// An upload to, and a download from, a real in.tftpd while strangers fire datagrams of every
// kind at the client's port and the server's own port sends harmless junk between its answers.
// The file must arrive byte for byte, and every stranger must get ERROR 5 at its own address and
// port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "temp_dir.h"
#include "test_udp.h"
#include "tftp.h"
#include "tftpd_server.h"
#include "udp_relay.h"

namespace {

const Bytes kIncorrectPort = ErrorPacket(5, "Incorrect port number");

// Every kind of datagram a confused or malicious host could send: short, empty, oversized,
// every opcode, requests, and packets that would end or move the transfer if they were taken
// from the server.
Bytes StrangeDatagram(std::mt19937& rng, int i) {
    switch (i % 14) {
        case 0:
            return {};
        case 1:
            return {0};
        case 2:
            return {0, 4, 0};
        case 3:
            return Bytes(1045, 0x5A);  // one byte more than the packet buffer
        case 4:
            return Bytes(4000, 0);
        case 5:
            return ErrorPacket(1, "File not found");
        case 6:
            return ErrorPacket(0, "");
        case 7:
            return AckPacket(static_cast<uint16_t>(rng()));
        case 8:
            return DataPacket(1, Bytes(1024, 1));
        case 9:
            return OackPacket({{"blksize", "8"}, {"tsize", "1"}});
        case 10:
            return {0, 2, 'x', 0, 'o', 'c', 't', 'e', 't', 0};
        case 11:
            return {0, 9, 1, 2, 3};
        default: {
            Bytes random(rng() % 1100);
            for (auto& b : random) {
                b = static_cast<uint8_t>(rng());
            }
            return random;
        }
    }
}

// Junk from the server's own port, sent right after every third of its packets, that must change
// nothing. Upload: ACKs of blocks other than the one in flight. Download: DATA of blocks already
// written, with other bytes. Both: a late OACK, a datagram too short for an opcode, one too large
// for any packet.
std::vector<Bytes> PeerJunk(const Bytes& from_server, int* count) {
    const uint16_t opcode = Opcode(from_server);
    if ((opcode != 3 && opcode != 4) || ++*count % 3 != 0) {
        return {};
    }
    const uint16_t n = BlockNumber(from_server);
    switch (*count / 3 % 4) {
        case 0:
            if (opcode == 4) {
                return {AckPacket(n), AckPacket(static_cast<uint16_t>(n - 1))};
            }
            return n > 2 ? std::vector<Bytes>{DataPacket(static_cast<uint16_t>(n - 1),
                                                         Bytes(1024, 0xEE))}
                         : std::vector<Bytes>{};
        case 1:
            return {opcode == 4 ? AckPacket(static_cast<uint16_t>(n + 7)) : Bytes(1, 3), Bytes{0}};
        case 2:
            return {OackPacket({{"blksize", "512"}})};
        default:
            return {Bytes(1500, 0x42)};
    }
}

struct Stranger {
    TestUdpSocket socket;
    int answered = 0;
    int unanswered = 0;
    int wrong_answers = 0;
};

class HostilePeer : public ::testing::TestWithParam<bool> {};

TEST_P(HostilePeer, TransferArrivesWhileStrangersAreAnsweredWithError5) {
    const bool download = GetParam();
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed (package tftpd-hpa)";
    }
    int junk_count = 0;
    UdpRelay relay(server.port(),
                   [&junk_count](const Bytes& d) { return PeerJunk(d, &junk_count); });
    Stranger strangers[2] = {{TestUdpSocket(kLoopback)}, {TestUdpSocket(0x7F000002)}};
    ASSERT_TRUE(relay.ok() && strangers[0].socket.ok() && strangers[1].socket.ok());

    TempDir dir;
    const auto content = PatternBytes(400 * 1024 + 77);
    const auto local = download ? dir.path() / "copy.bin" : dir.Write("image.bin", content);
    const auto remote = server.folder() / "KEL-ORA-NX";
    if (download) {
        TempDir source;
        std::filesystem::copy_file(source.Write("x", content), remote);
    }

    std::atomic<bool> done{false};
    std::thread hostile([&] {
        std::mt19937 rng(20240611);
        // Until the server's first answer has fixed its port in the client, any datagram from
        // the server's address would pass for that answer, as the protocol has it.
        while (relay.forwarded_to_client() == 0 && !done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One datagram at a time, so that each answer can be told apart.
        for (int i = 0; !done; ++i) {
            Stranger& s = strangers[i % 2];
            s.socket.SendTo(StrangeDatagram(rng, i / 2), kLoopback, relay.client_port());
            const auto answer = s.socket.Receive(2000);
            if (answer) {
                ++s.answered;
                s.wrong_answers += answer->bytes != kIncorrectPort || answer->from_port == 0;
            } else if (!done) {
                ++s.unanswered;
            }
        }
    });

    tftp_set_port(relay.port());
    const auto started = std::chrono::steady_clock::now();
    const int result =
        download ? tftp_get("127.0.0.1", local.c_str(), "KEL-ORA-NX", nullptr, 1000, 15, nullptr)
                 : tftp_put("127.0.0.1", local.c_str(), "KEL-ORA-NX", nullptr, 1000, 15, nullptr);
    done = true;
    hostile.join();
    tftp_set_port(0);

    EXPECT_EQ(result, TFTP_OK) << tftp_result_text(result);
    EXPECT_TRUE(ReadAll(download ? local : remote) == content) << "the file differs";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120)) << "no hang";
    EXPECT_GT(relay.extras_sent(), 100) << "the server's port sent its junk";
    for (const Stranger& s : strangers) {
        EXPECT_GT(s.answered, 10) << "strangers fired throughout the transfer";
        EXPECT_EQ(s.unanswered, 0) << "every stray gets ERROR 5";
        EXPECT_EQ(s.wrong_answers, 0) << "the answer to a stray is ERROR 5, Incorrect port number";
    }
}

INSTANTIATE_TEST_SUITE_P(BothDirections, HostilePeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Download" : "Upload";
                         });

}  // namespace
