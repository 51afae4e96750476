// The UDP endpoint and the module's process-wide state.
#include <cstring>

#include "big_endian.h"
#include "platform.h"
#include "tftp.h"
#include "udp_internal.h"

int tftp_net_started = 0;
uint16_t tftp_server_port = TFTP_DEFAULT_PORT;
uint32_t tftp_peer_addr = 0;
uint16_t tftp_peer_port = 0;
uint8_t tftp_peer_ipv6[16] = {};
uint32_t tftp_peer_scope_id = 0;
// The single packet buffer makes the module one transfer at a time: every packet is built here
// and every datagram is received here.
uint8_t tftp_packet[TFTP_PACKET_SIZE];

namespace {

constexpr uint32_t kAddressNone = 0xFFFFFFFFu;

// The receive time-out last set on the open socket, so that the lock-step exchange, which waits
// with the same time-out for every block, does not pay a system call per block to set it again.
tftp_socket g_timeout_socket = TFTP_BAD_SOCKET;
int32_t g_timeout_ms = 0;

// The family of the socket opened last (a transfer's), so that its sends ask the system nothing.
tftp_socket g_family_socket = TFTP_BAD_SOCKET;
uint8_t g_family = TFTP_FAMILY_NONE;

uint8_t FamilyOf(tftp_socket sock) {
    return sock == g_family_socket ? g_family : platform_socket_family(sock);
}

// Digits only, as a whole number of 32 bits: an interface's number.
bool ParseInterfaceNumber(const char* text, uint32_t* number) {
    uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || value > 0xFFFFFFFFu / 10) {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (*text == '\0' || value > 0xFFFFFFFFu) {
        return false;
    }
    *number = static_cast<uint32_t>(value);
    return true;
}

// An IPv6 address written as text, its zone looked up; an IPv4 one written as IPv6 becomes IPv4.
bool ReadIpv6Literal(const char* text, tftp_address* address) {
    tftp_address a;
    const char* zone = nullptr;
    if (!tftp_parse_ipv6(text, a.bytes, &zone)) {
        return false;
    }
    if (*zone != '\0' && !ParseInterfaceNumber(zone, &a.scope_id)) {
        a.scope_id = platform_interface_index(zone);
        if (a.scope_id == 0) {
            return false;  // no interface of that name
        }
    }
    if (tftp_ipv4_mapped(a.bytes)) {
        *address = tftp_ipv4_address(tftp_get_u32(a.bytes + 12), 0);
        return true;
    }
    a.family = TFTP_FAMILY_IPV6;
    *address = a;
    return true;
}

// Waits shorter than this (a window's short waits) are made to the millisecond; the receive
// time-out's rounding to the system's clock tick matters only to them, and a longer wait, such as
// every wait of a lock-step transfer or of a download, costs no system call more per datagram.
constexpr int32_t kFineWaitMs = 20;

}  // namespace

int net_startup() {
    platform_net_startup();
    return 0;
}

uint32_t net_resolve(const char* name, int index) {
    uint32_t network_order = platform_inet_addr(name);
    if (network_order == kAddressNone && !platform_host_address(name, index, &network_order)) {
        return kAddressNone;
    }
    return tftp_get_u32(&network_order);
}

bool net_resolve_address(const char* name, tftp_address* address) {
    // A colon never appears in a host name or an IPv4 address.
    if (std::strchr(name, ':') != nullptr) {
        return ReadIpv6Literal(name, address);
    }
    const uint32_t ipv4 = net_resolve(name, 0);
    if (ipv4 != kAddressNone) {
        *address = tftp_ipv4_address(ipv4, 0);
        return true;
    }
    tftp_address a;
    if (*name == '\0' || !platform_host_ipv6(name, a.bytes, &a.scope_id)) {
        return false;
    }
    if (tftp_ipv4_mapped(a.bytes)) {
        *address = tftp_ipv4_address(tftp_get_u32(a.bytes + 12), 0);
        return true;
    }
    a.family = TFTP_FAMILY_IPV6;
    *address = a;
    return true;
}

tftp_address tftp_peer_address(uint8_t family) {
    if (family != TFTP_FAMILY_IPV6) {
        return tftp_ipv4_address(tftp_peer_addr, tftp_peer_port);
    }
    tftp_address a;
    a.family = TFTP_FAMILY_IPV6;
    std::memcpy(a.bytes, tftp_peer_ipv6, sizeof a.bytes);
    a.scope_id = tftp_peer_scope_id;
    a.port = tftp_peer_port;
    return a;
}

void tftp_set_port(uint16_t port) {
    tftp_server_port = port == 0 ? TFTP_DEFAULT_PORT : port;
}

namespace {

tftp_socket Open(uint8_t family, uint16_t local_port) {
    tftp_socket sock = platform_udp_socket(family);
    if (sock == TFTP_BAD_SOCKET) {
        return TFTP_BAD_SOCKET;
    }
    if (local_port != 0 && !platform_bind_any(sock, family, local_port)) {
        platform_close_socket(sock);
        return TFTP_BAD_SOCKET;
    }
    g_timeout_socket = sock;
    g_timeout_ms = 0;
    g_family_socket = sock;
    g_family = family;
    return sock;
}

}  // namespace

tftp_socket udp_open(uint16_t local_port) {
    return Open(TFTP_FAMILY_IPV4, local_port);
}

tftp_socket udp_open_ipv6(uint16_t local_port) {
    return Open(TFTP_FAMILY_IPV6, local_port);
}

void udp_close(tftp_socket sock) {
    if (sock == g_timeout_socket) {
        g_timeout_socket = TFTP_BAD_SOCKET;
    }
    if (sock == g_family_socket) {
        g_family_socket = TFTP_BAD_SOCKET;
    }
    platform_close_socket(sock);
}

int udp_send_to_address(tftp_socket sock, const void* data, int len, const tftp_address& to) {
    // An address that did not resolve reads as 255.255.255.255; never broadcast it.
    if (len < 0 || (to.family == TFTP_FAMILY_IPV4 && tftp_ipv4_of(to) == kAddressNone)) {
        return -1;
    }
    return platform_sendto(sock, data, len, to) ? len : -1;
}

int udp_send_to(tftp_socket sock, const void* data, int len, uint32_t addr, uint16_t port) {
    return udp_send_to_address(sock, data, len, tftp_ipv4_address(addr, port));
}

int udp_send(tftp_socket sock, const void* data, int len) {
    return udp_send_to_address(sock, data, len, tftp_peer_address(FamilyOf(sock)));
}

udp_wait_result udp_wait(tftp_socket sock, void* buf, int size, int32_t timeout_ms) {
    udp_wait_result r;
    if (timeout_ms != 0 && (sock != g_timeout_socket || timeout_ms != g_timeout_ms)) {
        platform_set_recv_timeout(sock, timeout_ms);
        g_timeout_socket = sock;
        g_timeout_ms = timeout_ms;
    }
    if (timeout_ms > 0 && timeout_ms < kFineWaitMs && !platform_wait_readable(sock, timeout_ms)) {
        return r;
    }
    switch (platform_recvfrom(sock, buf, size, &r.len, &r.from)) {
        case PLATFORM_RECV_OK:
            r.status = UDP_WAIT_DATAGRAM;
            break;
        case PLATFORM_RECV_OVERSIZED:
            r.status = UDP_WAIT_OVERSIZED;
            break;
        default:
            r.status = UDP_WAIT_NOTHING;
            r.len = -1;
            break;
    }
    return r;
}

int udp_recv_from(tftp_socket sock, void* buf, int size, int32_t timeout_ms, tftp_address* from) {
    udp_wait_result r = udp_wait(sock, buf, size, timeout_ms);
    if (r.status != UDP_WAIT_DATAGRAM) {
        return -1;
    }
    if (from != nullptr) {
        *from = r.from;
    }
    return r.len;
}

int udp_recv(tftp_socket sock, void* buf, int size, int32_t timeout_ms, uint32_t* from_addr,
             uint16_t* from_port) {
    tftp_address from;
    const int len = udp_recv_from(sock, buf, size, timeout_ms, &from);
    if (len < 0) {
        return -1;
    }
    if (from_addr != nullptr) {
        *from_addr = from.family == TFTP_FAMILY_IPV4 ? tftp_ipv4_of(from) : 0;
    }
    if (from_port != nullptr) {
        *from_port = from.port;
    }
    return len;
}
