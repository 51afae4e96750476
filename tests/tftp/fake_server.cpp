/*
 * Runs a test's script on its own thread and serves uploads block by block, answering from the
 * transfer port until a short block ends the file. ReceiveRequest must come first, since it learns
 * the client port that Send uses. The records have no lock, so a test reads them after Join.
 */
#include "fake_server.h"

#include <gtest/gtest.h>

void FakeServer::Start(std::function<void(FakeServer&)> script) {
    thread_ = std::thread([this, script] { script(*this); });
}

void FakeServer::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::optional<Datagram> FakeServer::ReceiveRequest(int timeout_ms) {
    auto d = listen_.Receive(timeout_ms);
    if (d) {
        client_port_ = d->from_port;
        requests_.push_back(d->bytes);
    }
    return d;
}

std::optional<Datagram> FakeServer::Receive(int timeout_ms) {
    auto d = transfer_.Receive(timeout_ms);
    if (d) {
        received_.push_back(d->bytes);
    }
    return d;
}

void FakeServer::Send(const Bytes& packet) {
    transfer_.SendTo(packet, kLoopback, client_port_);
}

UploadOutcome ServeUpload(FakeServer& server, const UploadScript& script, uint16_t block_size) {
    UploadOutcome out;
    if (!server.ReceiveRequest()) {
        ADD_FAILURE() << "no write request arrived";
        return out;
    }
    if (script.oack.empty()) {
        server.Send(AckPacket(0));
    } else {
        server.Send(OackPacket(script.oack));
    }
    uint16_t expected = 1;
    uint16_t previous = 0;  // the block accepted last, which a lost ACK makes the client resend
    std::map<uint16_t, int> copies_this_cycle;
    // Two seconds without a datagram end the upload with completed still false.
    while (auto d = server.Receive(2000)) {
        if (Opcode(d->bytes) != 3) {
            continue;
        }
        ++out.data_packets;
        const uint16_t block = BlockNumber(d->bytes);
        // A block that is neither the next nor the last one again is a fault of the client's
        // numbering, whatever bytes it carries; it gets no ACK.
        if (block != expected && (previous == 0 || block != previous)) {
            ADD_FAILURE() << "DATA " << block << " arrived where " << expected << " was due";
            continue;
        }
        const int copy = ++copies_this_cycle[block];
        out.copies[block] = copy;
        // A dropped block leaves expected where it was, so its resend is still taken as new data,
        // with copy 2.
        if (script.on_data && !script.on_data(server, block, copy)) {
            continue;
        }
        if (block == expected) {
            previous = expected;
            out.file.insert(out.file.end(), d->bytes.begin() + 4, d->bytes.end());
            // Block 1 follows 65535, so previous is 0 only before the first block is accepted.
            expected = expected == 65535 ? 1 : static_cast<uint16_t>(expected + 1);
            if (expected == 1) {
                copies_this_cycle.clear();
            }
        }
        for (int i = 0; i < script.ack_copies; ++i) {
            server.Send(AckPacket(block));
        }
        // With 1024-byte blocks, a 1028-byte packet keeps the upload going; 1027 bytes, or a bare
        // 4-byte header, ends it.
        if (d->bytes.size() - 4 < block_size) {
            out.completed = true;
            break;
        }
    }
    return out;
}
