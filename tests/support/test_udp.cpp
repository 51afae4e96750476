/*
 * Provides a blocking UDP socket for tests on Windows and POSIX, plus builders and readers for raw
 * TFTP packets. A constructor creates and binds the socket, then asks the system which port it
 * got; ok_ is set only after that succeeds, so callers check it first. SendTo and Receive work on
 * that one socket, for IPv4 or for IPv6 loopback depending on the constructor used. The two probe
 * functions send themselves a byte to learn whether an address really works on this machine.
 */
#include "test_udp.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Takes address and port in host byte order and converts both, so callers can pass plain numbers.
sockaddr_in Address(uint32_t addr, uint16_t port) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    return sa;
}

#ifdef _WIN32
// Winsock must be started before the first socket call; this static object does so during
// start-up.
struct WinsockStarted {
    WinsockStarted() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
} g_winsock_started;
#endif

}  // namespace

TestUdpSocket::TestUdpSocket(uint32_t addr, uint16_t port) {
    // On Windows the cast turns INVALID_SOCKET into -1, so one negative check serves both
    // platforms.
    sock_ = static_cast<intptr_t>(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (sock_ < 0) {
        return;
    }
    sockaddr_in local = Address(addr, port);
    if (bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return;
    }
    socklen_t len = sizeof local;
    // Port 0 asks the system to choose, so the real number is known only after bind.
    getsockname(sock_, reinterpret_cast<sockaddr*>(&local), &len);
    port_ = ntohs(local.sin_port);
    ok_ = true;
}

TestUdpSocket::TestUdpSocket(Ipv6LoopbackTag, uint16_t port) : ipv6_(true) {
    sock_ = static_cast<intptr_t>(socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP));
    if (sock_ < 0) {
        return;
    }
    sockaddr_in6 local;
    std::memset(&local, 0, sizeof local);
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    local.sin6_addr = in6addr_loopback;
    if (bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return;
    }
    socklen_t len = sizeof local;
    getsockname(sock_, reinterpret_cast<sockaddr*>(&local), &len);
    port_ = ntohs(local.sin6_port);
    ok_ = true;
}

TestUdpSocket::~TestUdpSocket() {
#ifdef _WIN32
    closesocket(sock_);
#else
    close(static_cast<int>(sock_));
#endif
}

// An IPv6 socket ignores addr and sends to ::1, so only the port matters there.
void TestUdpSocket::SendTo(const Bytes& bytes, uint32_t addr, uint16_t port) {
    if (ipv6_) {
        sockaddr_in6 to;
        std::memset(&to, 0, sizeof to);
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(port);
        to.sin6_addr = in6addr_loopback;
        sendto(sock_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
               0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return;
    }
    sockaddr_in to = Address(addr, port);
    sendto(sock_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
           reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::optional<Datagram> TestUdpSocket::Receive(int timeout_ms) {
#ifdef _WIN32
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(sock_), &readable);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (select(0, &readable, nullptr, nullptr, &tv) <= 0) {
        return std::nullopt;
    }
#else
    pollfd p{static_cast<int>(sock_), POLLIN, 0};
    // Zero means the time ran out and a negative result means an error; both end as an empty
    // result.
    if (poll(&p, 1, timeout_ms) <= 0) {
        return std::nullopt;
    }
#endif
    Datagram d;
    // Larger than a UDP datagram can be, so nothing is cut off; the buffer shrinks to the received
    // length below.
    d.bytes.resize(70000);
    sockaddr_storage from;
    std::memset(&from, 0, sizeof from);
    socklen_t len = sizeof from;
    const int n =
        recvfrom(sock_, reinterpret_cast<char*>(d.bytes.data()), static_cast<int>(d.bytes.size()),
                 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
        return std::nullopt;
    }
    d.bytes.resize(static_cast<size_t>(n));
    // The sender's family decides how the storage is read. For IPv6 only the port and the flag are
    // recorded, not the address.
    if (from.ss_family == AF_INET6) {
        d.from_ipv6 = true;
        d.from_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&from)->sin6_port);
    } else {
        const sockaddr_in* from4 = reinterpret_cast<const sockaddr_in*>(&from);
        d.from_addr = ntohl(from4->sin_addr.s_addr);
        d.from_port = ntohs(from4->sin_port);
    }
    return d;
}

bool Ipv6LoopbackWorks() {
    TestUdpSocket receiver(kIpv6Loopback);
    TestUdpSocket sender(kIpv6Loopback);
    if (!receiver.ok() || !sender.ok()) {
        return false;
    }
    // The address argument has no effect here, because the sender is an IPv6 socket.
    sender.SendTo(Bytes{1}, kLoopback, receiver.port());
    const auto d = receiver.Receive(1000);
    return d && d->from_ipv6;
}

bool OtherLoopbackAddressWorks() {
    TestUdpSocket receiver;
    TestUdpSocket sender(kOtherLoopback);
    if (!receiver.ok() || !sender.ok()) {
        return false;
    }
    sender.SendTo(Bytes{1}, kLoopback, receiver.port());
    const auto d = receiver.Receive(1000);
    // Arrival alone is not enough: the datagram must also show the other address as its source.
    return d && d->from_addr == kOtherLoopback;
}

Bytes AckPacket(uint16_t block) {
    // The block goes out high byte first: 0x1234 becomes 0x12, 0x34.
    return {0, 4, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
}

Bytes DataPacket(uint16_t block, const Bytes& payload) {
    // The vector starts zero-filled, which already sets the opcode's high byte. An empty payload
    // leaves just the 4-byte header.
    Bytes p(4 + payload.size());
    p[1] = 3;
    p[2] = static_cast<uint8_t>(block >> 8);
    p[3] = static_cast<uint8_t>(block);
    std::copy(payload.begin(), payload.end(), p.begin() + 4);
    return p;
}

Bytes ErrorPacket(uint16_t code, const std::string& message) {
    Bytes p = {0, 5, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    p.insert(p.end(), message.begin(), message.end());
    // TFTP ends the message with a zero byte, so even an empty message gives a 5-byte packet.
    p.push_back(0);
    return p;
}

Bytes OackPacket(const std::vector<std::pair<std::string, std::string>>& options) {
    Bytes p = {0, 6};
    // Each name and value gets its own zero terminator, in the order given: blksize and 512 add 8
    // + 4 = 12 bytes.
    for (const auto& [name, value] : options) {
        p.insert(p.end(), name.begin(), name.end());
        p.push_back(0);
        p.insert(p.end(), value.begin(), value.end());
        p.push_back(0);
    }
    return p;
}

uint16_t Opcode(const Bytes& packet) {
    // A packet too short for an opcode gives 0xFFFF, which matches none of the opcodes built
    // above.
    return packet.size() < 2 ? 0xFFFF : static_cast<uint16_t>((packet[0] << 8) | packet[1]);
}

uint16_t BlockNumber(const Bytes& packet) {
    // Bytes 2 and 3 hold the number in DATA and ACK packets: 1 and 2 there read as 258. The opcode
    // is not checked.
    return packet.size() < 4 ? 0xFFFF : static_cast<uint16_t>((packet[2] << 8) | packet[3]);
}
