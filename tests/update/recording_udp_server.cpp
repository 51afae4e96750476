/*
 * Runs one thread that receives datagrams, records them under a lock and then answers if a reply
 * is set, while received() hands the test a copy.
 */
#include "recording_udp_server.h"

RecordingUdpServer::RecordingUdpServer(Reply reply)
    : RecordingUdpServer(std::move(reply), kLoopback, 0) {}

// The thread starts at once, so thread_ must stay the last member: Serve uses the socket, mutex,
// list and stop flag.
RecordingUdpServer::RecordingUdpServer(Reply reply, uint32_t addr, uint16_t port)
    : reply_(std::move(reply)), socket_(addr, port), thread_([this] { Serve(); }) {}

RecordingUdpServer::RecordingUdpServer(Reply reply, Ipv6LoopbackTag tag, uint16_t port)
    : reply_(std::move(reply)), socket_(tag, port), thread_([this] { Serve(); }) {}

RecordingUdpServer::~RecordingUdpServer() {
    // Set before the join, or Serve would never return.
    stop_ = true;
    thread_.join();
}

std::vector<Datagram> RecordingUdpServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void RecordingUdpServer::Serve() {
    while (!stop_) {
        // A short wait keeps the destructor quick.
        std::optional<Datagram> datagram = socket_.Receive(20);
        if (!datagram) {
            continue;
        }
        {
            // Recorded before the answer, so a client that has its answer finds its request in
            // received(). The lock ends before reply_ runs.
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(*datagram);
        }
        if (reply_) {
            if (std::optional<Bytes> answer = reply_(*datagram)) {
                socket_.SendTo(*answer, datagram->from_addr, datagram->from_port);
            }
        }
    }
}

RecordingUdpServer::Reply AnswerWithError(uint16_t code) {
    return [code](const Datagram& d) -> std::optional<Bytes> {
        // Opcode 2 is TFTP's write request; anything else gets no answer.
        if (Opcode(d.bytes) != 2) {
            return std::nullopt;
        }
        return ErrorPacket(code, "refused");
    };
}
