// Windows Sockets fails a receive whose datagram does not fit the buffer (WSAEMSGSIZE) where
// BSD sockets truncate it. Either way the datagram is gone, nothing is written past the buffer,
// and the transfer neither takes the cut-off bytes for a packet nor counts it as a time-out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_server.h"
#include "temp_dir.h"
#include "tftp.h"

namespace {

TEST(OversizedDatagram, UdpRecvFailsWritesNothingPastTheBufferAndMovesOn) {
    if (!tftp_net_started) {
        net_startup();
        tftp_net_started = 1;
    }
    TestUdpSocket peer;
    ASSERT_TRUE(peer.ok());
    const tftp_socket sock = udp_open(0);
    ASSERT_NE(sock, TFTP_BAD_SOCKET);
    tftp_peer_addr = kLoopback;
    tftp_peer_port = peer.port();
    // The first send gives the socket its port, which the peer learns from it.
    ASSERT_EQ(udp_send(sock, "hi", 2), 2);
    const auto hello = peer.Receive(2000);
    ASSERT_TRUE(hello.has_value());

    // The largest datagram IPv4 carries, a little more than the largest packet of ours.
    constexpr size_t kLargestUdpPayload = 65507;
    static_assert(kLargestUdpPayload > TFTP_PACKET_SIZE, "no datagram could be too large");
    peer.SendTo(Bytes(kLargestUdpPayload, 0xAB), kLoopback, hello->from_port);
    peer.SendTo(Bytes{0, 4, 0, 1}, kLoopback, hello->from_port);

    constexpr int kGuard = 64;
    std::vector<uint8_t> buffer(TFTP_PACKET_SIZE + kGuard, 0x5A);
    uint32_t from_addr = 0;
    uint16_t from_port = 0;
    EXPECT_EQ(udp_recv(sock, buffer.data(), TFTP_PACKET_SIZE, 2000, &from_addr, &from_port), -1);
    EXPECT_EQ(from_port, 0) << "a failed receive stores no source";
    for (int i = 0; i < kGuard; ++i) {
        ASSERT_EQ(buffer[TFTP_PACKET_SIZE + i], 0x5A) << "written past the buffer at +" << i;
    }
    EXPECT_EQ(udp_recv(sock, buffer.data(), TFTP_PACKET_SIZE, 2000, &from_addr, &from_port), 4);
    EXPECT_EQ(from_addr, kLoopback);
    EXPECT_EQ(from_port, peer.port());
    udp_close(sock);
}

TEST(OversizedDatagram, FromThePeerItIsIgnoredDuringAnUpload) {
    TempDir dir;
    const Bytes content = PatternBytes(2500);
    const auto image = dir.Write("image.bin", content);
    FakeServer server;
    bool resent_early = false;
    UploadScript script;
    script.on_data = [&](FakeServer& s, uint16_t block, int copy) {
        if (block == 1 && copy == 1) {
            // Its first bytes read as ERROR 3: taken as a packet, they would end the upload.
            Bytes big = ErrorPacket(TFTP_ERR_DISK_FULL, "Disk full");
            big.resize(1500, 'x');
            s.Send(big);
            // Far inside the 5 s time-out: block 1 again could only come from the datagram.
            resent_early = s.Receive(300).has_value();
        }
        return true;
    };
    UploadOutcome out;
    server.Start([&](FakeServer& s) { out = ServeUpload(s, script, 1024); });
    tftp_set_port(server.request_port());
    EXPECT_EQ(
        tftp_put("127.0.0.1", image.u8string().c_str(), "KEL-ORA-NX", nullptr, 5000, 3, nullptr),
        TFTP_OK);
    server.Join();
    EXPECT_FALSE(resent_early);
    EXPECT_TRUE(out.completed);
    EXPECT_EQ(out.file, content);
}

}  // namespace
