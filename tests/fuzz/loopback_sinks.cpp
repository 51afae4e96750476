/*
 * Binds one UDP socket per sink to a port the system picks, maps ports back to sinks, and collects
 * what has arrived, tagged with its sink. A failed setup step clears ok_ instead of throwing, so
 * check ok() first.
 */
#include "loopback_sinks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

LoopbackSinks::LoopbackSinks() {
    for (int i = 0; i < SINK_COUNT; ++i) {
        socks_[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        // The loop goes on after a failure so that every entry of socks_ is set; the destructor
        // skips the negative ones.
        if (socks_[i] < 0) {
            ok_ = false;
            continue;
        }
        // Any address of 127/8 reaches the sink, so that the stranger can be 127.0.0.2.
        sockaddr_in local;
        std::memset(&local, 0, sizeof local);
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof local;
        // Binding to port 0 lets the system choose; getsockname then overwrites local with the
        // port chosen.
        if (bind(socks_[i], reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(socks_[i], reinterpret_cast<sockaddr*>(&local), &len) != 0) {
            ok_ = false;
            continue;
        }
        ports_[i] = ntohs(local.sin_port);
        int big = 4 << 20;
        setsockopt(socks_[i], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
}

LoopbackSinks::~LoopbackSinks() {
    for (int sock : socks_) {
        if (sock >= 0) {
            close(sock);
        }
    }
}

SinkId LoopbackSinks::SinkOfPort(uint16_t port) const {
    for (int i = 0; i < SINK_COUNT; ++i) {
        if (ports_[i] == port) {
            return static_cast<SinkId>(i);
        }
    }
    return SINK_COUNT;
}

// Datagrams come out grouped by sink, in SinkId order, so arrival order between sinks is lost.
std::vector<SentDatagram> LoopbackSinks::Drain() {
    std::vector<SentDatagram> out;
    uint8_t buf[2048];
    for (int i = 0; i < SINK_COUNT; ++i) {
        for (;;) {
            const ssize_t n = recv(socks_[i], buf, sizeof buf, MSG_DONTWAIT);
            // An empty queue gives -1 and ends this sink's turn; an empty datagram gives 0 and is
            // kept.
            if (n < 0) {
                break;
            }
            out.push_back({static_cast<SinkId>(i), std::vector<uint8_t>(buf, buf + n)});
        }
    }
    return out;
}
