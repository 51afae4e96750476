// A UDP peer on loopback that records every datagram it receives and answers each one as the
// test says (or not at all), on its own thread, until it is destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "test_udp.h"

class RecordingUdpServer {
public:
    // reply gives the answer to one datagram, sent back to its source, or nothing.
    using Reply = std::function<std::optional<Bytes>(const Datagram&)>;

    explicit RecordingUdpServer(Reply reply = nullptr);
    // On addr:port (host order), e.g. a loopback address of its own at TFTP's port 69.
    RecordingUdpServer(Reply reply, uint32_t addr, uint16_t port);
    // On [::1]:port.
    RecordingUdpServer(Reply reply, Ipv6LoopbackTag, uint16_t port);
    ~RecordingUdpServer();
    RecordingUdpServer(const RecordingUdpServer&) = delete;
    RecordingUdpServer& operator=(const RecordingUdpServer&) = delete;

    uint16_t port() const { return socket_.port(); }
    // False when the address could not be bound.
    bool ok() const { return socket_.ok(); }
    std::vector<Datagram> received() const;

private:
    void Serve();

    Reply reply_;
    TestUdpSocket socket_;
    mutable std::mutex mutex_;
    std::vector<Datagram> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers every write request with an ERROR packet carrying code.
RecordingUdpServer::Reply AnswerWithError(uint16_t code);
