// The socket layer on its own: what udp_send and udp_recv return and store, and the receive
// time-out that a socket keeps from one wait to the next.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "temp_dir.h"
#include "test_udp.h"
#include "tftp.h"

namespace {

class Udp : public ::testing::Test {
protected:
    void SetUp() override {
        net_startup();
        sock_ = udp_open(0);
        ASSERT_NE(sock_, TFTP_BAD_SOCKET);
        tftp_peer_addr = kLoopback;
        tftp_peer_port = peer_.port();
    }
    void TearDown() override { udp_close(sock_); }
    // The module's socket has its port once it has sent something.
    uint16_t SendHello() {
        EXPECT_EQ(udp_send(sock_, "hello", 5), 5);
        auto got = peer_.Receive(2000);
        EXPECT_TRUE(got.has_value());
        return got ? got->from_port : 0;
    }

    TestUdpSocket peer_;
    tftp_socket sock_ = TFTP_BAD_SOCKET;
    uint8_t buffer_[64] = {};
};

TEST_F(Udp, SendsToThePeerAndReportsWhereADatagramCameFrom) {
    const uint16_t port = SendHello();
    peer_.SendTo(Bytes{1, 2, 3}, kLoopback, port);
    uint32_t from_addr = 0;
    uint16_t from_port = 0;
    EXPECT_EQ(udp_recv(sock_, buffer_, sizeof buffer_, 2000, &from_addr, &from_port), 3);
    EXPECT_EQ(from_addr, kLoopback);
    EXPECT_EQ(from_port, peer_.port());
}

TEST_F(Udp, AnEmptyDatagramIsZeroBytesAndNullPointersAreAllowed) {
    const uint16_t port = SendHello();
    peer_.SendTo(Bytes{}, kLoopback, port);
    EXPECT_EQ(udp_recv(sock_, buffer_, sizeof buffer_, 2000, nullptr, nullptr), 0);
    peer_.SendTo(Bytes{9, 9}, kLoopback, port);
    EXPECT_EQ(udp_recv(sock_, buffer_, sizeof buffer_, 2000, nullptr, nullptr), 2);
}

TEST_F(Udp, NothingToReceiveIsMinusOneAndStoresNothing) {
    SendHello();
    uint32_t from_addr = 77;
    uint16_t from_port = 77;
    EXPECT_EQ(udp_recv(sock_, buffer_, sizeof buffer_, 50, &from_addr, &from_port), -1);
    EXPECT_EQ(from_addr, 77u);
    EXPECT_EQ(from_port, 77);
}

TEST_F(Udp, ATimeOutOf0KeepsTheOneSetBefore) {
    SendHello();
    EXPECT_EQ(udp_recv(sock_, buffer_, sizeof buffer_, 50, nullptr, nullptr), -1);
    // Were the earlier time-out dropped, this wait would never end; a datagram sent after a
    // generous while ends it then, and the test fails instead of hanging.
    auto wait = std::async(std::launch::async, [&] {
        return udp_recv(sock_, buffer_, sizeof buffer_, 0, nullptr, nullptr);
    });
    const bool ended = wait.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
        TestUdpSocket rescuer;
        rescuer.SendTo(Bytes{1}, kLoopback, SendHello());
    }
    EXPECT_TRUE(ended) << "a time-out of 0 waited without limit";
    EXPECT_EQ(wait.get(), ended ? -1 : 1);
}

TEST(UdpOpen, APortInUseIsRefused) {
    net_startup();
    TestUdpSocket taken(0, 0);  // every address, a port of the system's choice
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(udp_open(taken.port()), TFTP_BAD_SOCKET);
    const tftp_socket free_port = udp_open(0);
    EXPECT_NE(free_port, TFTP_BAD_SOCKET);
    udp_close(free_port);
}

// The packet functions that send what they build, each to the peer, byte for byte: the 43-byte
// write request (the transfer builds its own, with "windowsize"), a DATA block read from its
// place in the file, an ACK and an ERROR.
TEST_F(Udp, ThePacketSendsPutTheirPacketOnTheWire) {
    const auto received = [this]() {
        auto got = peer_.Receive(2000);
        return got ? got->bytes : Bytes{};
    };
    EXPECT_EQ(tftp_send_request(sock_, TFTP_WRQ, "KEL-ORA-NX", TFTP_MODE_OCTET, 1000, 1024, 1), 43);
    const std::string wrq(
        "\0\2KEL-ORA-NX\0octet\0tsize\0"
        "1000\0blksize\0"
        "1024\0",
        43);
    EXPECT_EQ(received(), Bytes(wrq.begin(), wrq.end()));

    const TempDir dir;
    const Bytes content = PatternBytes(1500);
    FILE* file = std::fopen(dir.Write("image.bin", content).u8string().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(tftp_send_data(sock_, file, 1024, 2, 0), 4 + 476);
    Bytes data = DataPacket(2, Bytes(content.begin() + 1024, content.end()));
    EXPECT_EQ(received(), data);
    std::fclose(file);

    EXPECT_EQ(tftp_send_ack(sock_, 65535), 4);
    EXPECT_EQ(received(), AckPacket(65535));
    EXPECT_EQ(tftp_send_error(sock_, TFTP_ERR_UNKNOWN_TID), 26);
    EXPECT_EQ(received(), ErrorPacket(5, "Incorrect port number"));
}

}  // namespace
