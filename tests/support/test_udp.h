// A plain UDP socket on loopback for the tests' fake peers, on Windows Sockets and BSD sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Datagram {
    Bytes bytes;
    uint32_t from_addr = 0;  // host order; 0 for an IPv6 source
    uint16_t from_port = 0;
    bool from_ipv6 = false;
};

// Selects a socket on IPv6 loopback, [::1].
struct Ipv6LoopbackTag {};
constexpr Ipv6LoopbackTag kIpv6Loopback{};

class TestUdpSocket {
public:
    // Binds addr:port (host order; port 0 lets the system choose).
    explicit TestUdpSocket(uint32_t addr = 0x7F000001, uint16_t port = 0);
    // Binds [::1]:port. Such a socket sends to [::1] whatever address SendTo names (kLoopback):
    // the tests' peers are all on loopback.
    explicit TestUdpSocket(Ipv6LoopbackTag, uint16_t port = 0);
    ~TestUdpSocket();
    TestUdpSocket(const TestUdpSocket&) = delete;
    TestUdpSocket& operator=(const TestUdpSocket&) = delete;

    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    void SendTo(const Bytes& bytes, uint32_t addr, uint16_t port);
    // The next datagram, or nothing after timeout_ms.
    std::optional<Datagram> Receive(int timeout_ms);

private:
    intptr_t sock_;
    uint16_t port_ = 0;
    bool ok_ = false;
    bool ipv6_ = false;
};

// Whether a datagram sent on [::1] arrives: false where the system has no IPv6 loopback.
bool Ipv6LoopbackWorks();

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kOtherLoopback = 0x7F000002;  // 127.0.0.2

// Whether a datagram sent from 127.0.0.2 arrives from 127.0.0.2. Linux and Windows keep the
// address; Wine sends every loopback datagram from 127.0.0.1.
bool OtherLoopbackAddressWorks();

// Packet builders for scripted peers.
Bytes AckPacket(uint16_t block);
Bytes DataPacket(uint16_t block, const Bytes& payload);
Bytes ErrorPacket(uint16_t code, const std::string& message);
Bytes OackPacket(const std::vector<std::pair<std::string, std::string>>& options);
uint16_t Opcode(const Bytes& packet);
uint16_t BlockNumber(const Bytes& packet);  // bytes 2 and 3
