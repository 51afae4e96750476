// Whole transfers to a scripted server on [::1]: both directions, one block at a time and with a
// window, and a stray on IPv6 told off at its own port.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temp_dir.h"
#include "tftp.h"
#include "window_server.h"

namespace {

// Skipping in SetUp keeps the test body from running, so a machine without IPv6 loopback reports a
// skip, not a failure. GoogleTest builds a new fixture for each test, so no test sees the files
// another one left in dir_.
class Ipv6Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Ipv6LoopbackWorks()) {
            GTEST_SKIP() << "this system carries no datagrams on IPv6 loopback ([::1])";
        }
    }
    TempDir dir_;
};

TEST_F(Ipv6Transfer, BothDirectionsWithAndWithoutAWindow) {
    // 20557 bytes make 21 blocks of 1024, the last one holding 77. With a window of 8 they go as
    // 8, 8 and 5 blocks, so a last window that is not full is covered too.
    const Bytes content = PatternBytes(20 * 1024 + 77);
    // Three spellings of one address: the short form, one with zero groups written out, and one
    // with a scope id after the percent sign.
    for (const char* address : {"::1", "0:0::1", "::1%1"}) {
        for (const uint16_t window : {1, 8}) {
            SCOPED_TRACE(std::string(address) + ", window " + std::to_string(window));
            tftp_options options;
            options.window_size = window;

            FakeServer up(kIpv6Loopback);
            ASSERT_TRUE(up.request_port() != 0);
            WindowUploadScript upload;
            upload.oack = {{"blksize", "1024"}};
            // A server may acknowledge only options the client asked for, and the client asks for
            // windowsize only above 1, so with window 1 the OACK must leave it out.
            if (window > 1) {
                upload.oack.push_back({"windowsize", std::to_string(window)});
            }
            upload.window = window;
            WindowUploadOutcome uploaded;
            up.Start([&](FakeServer& s) { uploaded = ServeWindowedUpload(s, upload); });
            const auto image = dir_.Write("image.bin", content);
            // The server port is module state, not an argument of the transfer, so it has to be
            // set again before each direction: up and down listen on ports of their own.
            tftp_set_port(up.request_port());
            EXPECT_EQ(tftp_transfer(address, image.u8string().c_str(), "KEL-ORA-NX", TFTP_WRQ,
                                    nullptr, 1000, 3, nullptr, &options),
                      TFTP_OK);
            // The script fills uploaded through a reference, so the outcome may be read only after
            // Join.
            up.Join();
            EXPECT_EQ(uploaded.file, content);
            // Equality checks both sides: more would overrun the window, fewer would mean the
            // client waits for an ACK while it could still send.
            EXPECT_EQ(uploaded.most_in_flight, window);

            FakeServer down(kIpv6Loopback);
            WindowDownloadScript download;
            download.content = content;
            download.window = window;
            WindowDownloadOutcome downloaded;
            down.Start([&](FakeServer& s) { downloaded = ServeWindowedDownload(s, download); });
            const auto target = dir_.path() / "download.bin";
            tftp_set_port(down.request_port());
            EXPECT_EQ(tftp_transfer(address, target.u8string().c_str(), "image.bin", TFTP_RRQ,
                                    nullptr, 1000, 3, nullptr, &options),
                      TFTP_OK);
            down.Join();
            EXPECT_TRUE(downloaded.completed);
            EXPECT_EQ(ReadAll(target), content);
        }
    }
}

// The stray's ACK carries the right block number and comes from the wrong port. The upload has 4
// blocks (three of 1024 bytes and one of 928), so block 2 is in the middle and the transfer must
// still carry on.
TEST_F(Ipv6Transfer, AStrayOnIpv6IsToldOffAtItsOwnPortAndTheUploadGoesOn) {
    const Bytes content = PatternBytes(4000);
    TestUdpSocket stray(kIpv6Loopback);
    std::optional<Datagram> answer;
    UploadScript script;
    script.on_data = [&](FakeServer& s, uint16_t block, int copy) {
        if (block == 2 && copy == 1) {
            stray.SendTo(AckPacket(2), kLoopback, s.client_port());
            // Waiting here holds the script inside the callback for block 2, so the client has to
            // answer the stray while that block is still open.
            answer = stray.Receive(2000);
        }
        return true;
    };
    FakeServer server(kIpv6Loopback);
    UploadOutcome out;
    server.Start([&](FakeServer& s) { out = ServeUpload(s, script, 1024); });
    const auto image = dir_.Write("image.bin", content);
    tftp_set_port(server.request_port());
    EXPECT_EQ(tftp_put("::1", image.u8string().c_str(), "KEL-ORA-NX", nullptr, 1000, 3, nullptr),
              TFTP_OK);
    server.Join();
    EXPECT_EQ(out.file, content);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->bytes, ErrorPacket(5, "Incorrect port number"));
    // One copy of block 2 shows that the stray's ACK did not make the client send it again.
    EXPECT_EQ(out.copies[2], 1);
}

// The socket layer alone: an IPv6 socket sends to the IPv6 peer and tells where a datagram came
// from; udp_recv, which holds IPv4 only, stores address 0 for it.
TEST_F(Ipv6Transfer, TheSocketLayerSendsToTheIpv6PeerAndTellsTheSource) {
    TestUdpSocket peer(kIpv6Loopback);
    const tftp_socket sock = udp_open_ipv6(0);
    ASSERT_NE(sock, TFTP_BAD_SOCKET);
    tftp_address loopback;
    ASSERT_TRUE(net_resolve_address("::1", &loopback));
    // udp_send takes no address: it goes to the peer in these module variables, which the test
    // fills by hand because no transfer runs here to do it.
    std::copy(loopback.bytes, loopback.bytes + 16, tftp_peer_ipv6);
    tftp_peer_scope_id = 0;
    tftp_peer_port = peer.port();
    tftp_peer_addr = 0x7F000001;  // the IPv4 peer is not this socket's
    ASSERT_EQ(udp_send(sock, "hi", 2), 2);
    const auto hello = peer.Receive(2000);
    ASSERT_TRUE(hello.has_value());
    EXPECT_TRUE(hello->from_ipv6);

    peer.SendTo(Bytes{1, 2, 3}, kLoopback, hello->from_port);
    uint8_t buffer[16];
    tftp_address from;
    ASSERT_EQ(udp_recv_from(sock, buffer, sizeof buffer, 2000, &from), 3);
    EXPECT_EQ(from.family, TFTP_FAMILY_IPV6);
    EXPECT_TRUE(tftp_same_peer(from, tftp_peer_address(TFTP_FAMILY_IPV6)));
    peer.SendTo(Bytes{4}, kLoopback, hello->from_port);
    // 77 is a marker: the 0 expected below must have been stored by udp_recv and cannot be a value
    // left from the start.
    uint32_t from_addr = 77;
    uint16_t from_port = 0;
    ASSERT_EQ(udp_recv(sock, buffer, sizeof buffer, 2000, &from_addr, &from_port), 1);
    EXPECT_EQ(from_addr, 0u);
    EXPECT_EQ(from_port, peer.port());
    udp_close(sock);
}

}  // namespace
