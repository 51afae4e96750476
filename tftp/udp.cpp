// The UDP endpoint and the module's process-wide state.
#include "big_endian.h"
#include "platform.h"
#include "tftp.h"
#include "udp_internal.h"

int tftp_net_started = 0;
uint16_t tftp_server_port = TFTP_DEFAULT_PORT;
uint32_t tftp_peer_addr = 0;
uint16_t tftp_peer_port = 0;
// The single packet buffer makes the module one transfer at a time: every packet is built here
// and every datagram is received here.
uint8_t tftp_packet[TFTP_PACKET_SIZE];

namespace {

constexpr uint32_t kAddressNone = 0xFFFFFFFFu;

// The receive time-out last set on the open socket, so that the lock-step exchange, which waits
// with the same time-out for every block, does not pay a system call per block to set it again.
tftp_socket g_timeout_socket = TFTP_BAD_SOCKET;
int32_t g_timeout_ms = 0;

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

void tftp_set_port(uint16_t port) {
    tftp_server_port = port == 0 ? TFTP_DEFAULT_PORT : port;
}

tftp_socket udp_open(uint16_t local_port) {
    tftp_socket sock = platform_udp_socket();
    if (sock == TFTP_BAD_SOCKET) {
        return TFTP_BAD_SOCKET;
    }
    if (local_port != 0 && !platform_bind_any(sock, local_port)) {
        platform_close_socket(sock);
        return TFTP_BAD_SOCKET;
    }
    g_timeout_socket = sock;
    g_timeout_ms = 0;
    return sock;
}

void udp_close(tftp_socket sock) {
    if (sock == g_timeout_socket) {
        g_timeout_socket = TFTP_BAD_SOCKET;
    }
    platform_close_socket(sock);
}

int udp_send_to(tftp_socket sock, const void* data, int len, uint32_t addr, uint16_t port) {
    // An address that did not resolve reads as 255.255.255.255; never broadcast it.
    if (addr == kAddressNone || len < 0) {
        return -1;
    }
    return platform_sendto(sock, data, len, addr, port) ? len : -1;
}

int udp_send(tftp_socket sock, const void* data, int len) {
    return udp_send_to(sock, data, len, tftp_peer_addr, tftp_peer_port);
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
    switch (platform_recvfrom(sock, buf, size, &r.len, &r.from_addr, &r.from_port)) {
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

int udp_recv(tftp_socket sock, void* buf, int size, int32_t timeout_ms, uint32_t* from_addr,
             uint16_t* from_port) {
    udp_wait_result r = udp_wait(sock, buf, size, timeout_ms);
    if (r.status != UDP_WAIT_DATAGRAM) {
        return -1;
    }
    if (from_addr != nullptr) {
        *from_addr = r.from_addr;
    }
    if (from_port != nullptr) {
        *from_port = r.from_port;
    }
    return r.len;
}
