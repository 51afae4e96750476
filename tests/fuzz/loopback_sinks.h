// Three UDP sockets on loopback that stand in for a server's request port, its transfer port and
// a stranger's port, so that every datagram a session sends lands here and can be checked.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint32_t kLoopbackAddr = 0x7F000001;       // 127.0.0.1, the server
constexpr uint32_t kOtherLoopbackAddr = 0x7F000002;  // 127.0.0.2, a stranger on this machine

enum SinkId { SINK_REQUEST, SINK_TRANSFER, SINK_STRANGER, SINK_COUNT };

struct SentDatagram {
    SinkId sink;
    std::vector<uint8_t> bytes;
};

class LoopbackSinks {
public:
    LoopbackSinks();
    ~LoopbackSinks();
    LoopbackSinks(const LoopbackSinks&) = delete;
    LoopbackSinks& operator=(const LoopbackSinks&) = delete;

    bool ok() const { return ok_; }
    uint16_t port(SinkId id) const { return ports_[id]; }
    // The sink bound to port, or SINK_COUNT when none is.
    SinkId SinkOfPort(uint16_t port) const;
    // Everything that arrived since the last call; delivery on loopback is immediate.
    std::vector<SentDatagram> Drain();

private:
    int socks_[SINK_COUNT];
    uint16_t ports_[SINK_COUNT] = {};
    bool ok_ = true;
};
