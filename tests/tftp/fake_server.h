// A scripted TFTP server on loopback: a request port and a transfer port of its own, as real
// servers have, and a record of every datagram the client sent it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_udp.h"

class FakeServer {
public:
    FakeServer() = default;
    // Both of its ports on [::1].
    explicit FakeServer(Ipv6LoopbackTag tag) : listen_(tag), transfer_(tag) {}
    ~FakeServer() { Join(); }

    uint16_t request_port() const { return listen_.port(); }

    // Runs script on the server's thread; Join waits for it.
    void Start(std::function<void(FakeServer&)> script);
    void Join();

    // For scripts. Each waits up to timeout_ms and records what arrived.
    std::optional<Datagram> ReceiveRequest(int timeout_ms = 3000);
    std::optional<Datagram> Receive(int timeout_ms = 3000);
    // Sends from the transfer port to the client (the source of the first request).
    void Send(const Bytes& packet);
    void SendToRequestPort(const Bytes& packet) {
        transfer_.SendTo(packet, kLoopback, listen_.port());
    }

    uint16_t client_port() const { return client_port_; }
    const std::vector<Bytes>& requests() const { return requests_; }
    const std::vector<Bytes>& received() const { return received_; }

private:
    TestUdpSocket listen_;
    TestUdpSocket transfer_;
    std::thread thread_;
    uint16_t client_port_ = 0;
    std::vector<Bytes> requests_;
    std::vector<Bytes> received_;
};

// How a scripted upload server answers; the defaults make a well-behaved server.
struct UploadScript {
    // Options to acknowledge; empty means answer the request with ACK 0, as a server without
    // option support does.
    std::vector<std::pair<std::string, std::string>> oack = {{"blksize", "1024"}};
    // Called for each DATA that arrives, with the how-manieth copy of that block it is (1 for the
    // first). Returns false to drop it unanswered, as if the ACK were lost.
    std::function<bool(FakeServer&, uint16_t block, int copy)> on_data;
    int ack_copies = 1;  // each ACK is sent this many times
};

struct UploadOutcome {
    Bytes file;                      // the blocks in the order accepted
    std::map<uint16_t, int> copies;  // how often each block number arrived (last cycle wins)
    int data_packets = 0;
    bool completed = false;  // a short block was acknowledged
};

// Serves one upload by script and returns what arrived.
UploadOutcome ServeUpload(FakeServer& server, const UploadScript& script, uint16_t block_size);
