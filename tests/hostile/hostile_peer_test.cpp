// An upload to a real in.tftpd while strangers fire datagrams of every kind at the client's
// port and the server's own port sends harmless junk between its answers. The upload must arrive
// byte for byte, and every stranger must get ERROR 5 at its own address and port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Junk from the server's own port that must change nothing: ACKs of blocks other than the one
// in flight, a late OACK, a datagram too short for an opcode, one too large for any packet.
std::vector<Bytes> PeerJunk(const Bytes& from_server, int* count) {
    if (Opcode(from_server) != 4 || ++*count % 3 != 0) {
        return {};
    }
    const uint16_t acked = BlockNumber(from_server);
    switch (*count / 3 % 4) {
        case 0:
            return {AckPacket(acked), AckPacket(static_cast<uint16_t>(acked - 1))};
        case 1:
            return {AckPacket(static_cast<uint16_t>(acked + 7)), Bytes{0}};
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

TEST(HostilePeer, UploadArrivesWhileStrangersAreAnsweredWithError5) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed (package tftpd-hpa)";
    }
    int acks_seen = 0;
    UdpRelay relay(server.port(), [&acks_seen](const Bytes& d) { return PeerJunk(d, &acks_seen); });
    Stranger strangers[2] = {{TestUdpSocket(kLoopback)}, {TestUdpSocket(0x7F000002)}};
    ASSERT_TRUE(relay.ok() && strangers[0].socket.ok() && strangers[1].socket.ok());

    TempDir dir;
    const auto content = PatternBytes(400 * 1024 + 77);
    const auto local = dir.Write("image.bin", content);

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
        tftp_put("127.0.0.1", local.string().c_str(), "KEL-ORA-NX", nullptr, 1000, 15, nullptr);
    done = true;
    hostile.join();
    tftp_set_port(0);

    EXPECT_EQ(result, TFTP_OK) << tftp_result_text(result);
    EXPECT_TRUE(ReadAll(server.folder() / "KEL-ORA-NX") == content) << "the upload differs";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120)) << "no hang";
    EXPECT_GT(relay.extras_sent(), 100) << "the server's port sent its junk";
    for (const Stranger& s : strangers) {
        EXPECT_GT(s.answered, 20) << "strangers fired throughout the upload";
        EXPECT_EQ(s.unanswered, 0) << "every stray gets ERROR 5";
        EXPECT_EQ(s.wrong_answers, 0) << "the answer to a stray is ERROR 5, Incorrect port number";
    }
}

}  // namespace
