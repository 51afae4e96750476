// A UDP relay on loopback between a TFTP client and a real server. The client talks to the
// relay's port, which therefore is the server's transfer port in the client's eyes; the relay
// learns the client's port from its first datagram, so that a test can fire datagrams at it,
// and may add datagrams of its own after each one it passes on from the server.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "test_udp.h"

class UdpRelay {
public:
    // Datagrams the relay sends to the client from its own port after forwarding from_server.
    using Extra = std::function<std::vector<Bytes>(const Bytes& from_server)>;

    UdpRelay(uint16_t server_port, Extra extra);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    bool ok() const { return front_.ok() && back_.ok(); }
    uint16_t port() const { return front_.port(); }
    // 0 until the client's first datagram has arrived.
    uint16_t client_port() const { return client_port_.load(); }
    // Datagrams passed on from the server to the client.
    int forwarded_to_client() const { return forwarded_.load(); }
    int extras_sent() const { return extras_sent_.load(); }

private:
    void Run();

    TestUdpSocket front_;  // faces the client
    TestUdpSocket back_;   // faces the server
    uint16_t server_port_;
    Extra extra_;
    std::atomic<uint16_t> client_port_{0};
    std::atomic<int> forwarded_{0};
    std::atomic<int> extras_sent_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
