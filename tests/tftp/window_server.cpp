/*
 * Plays the server side of a windowed TFTP upload or download over a FakeServer, with losses and
 * duplicates decided by the script's callbacks. Both loops count blocks in 64-bit indexes that
 * never wrap, and ServerNumbering turns these into 16-bit wire numbers and back, relative to the
 * last block received or acknowledged. Each call first takes the client's request, answers it,
 * then runs until the last block is through or it gives up. Its state is local, and the returned
 * outcome shows how far it came.
 */
#include "window_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace {

uint64_t Cycle(const ServerNumbering& n) {
    return n.rollover_to == 0 ? 65536 : 65535;
}

}  // namespace

// Index 0 is the request. When 0 is skipped, 65535 stays 65535 and 65536 becomes 1, whatever
// nonzero value rollover_to holds.
uint16_t ServerNumbering::Wire(uint64_t index) const {
    if (rollover_to == 0 || index == 0) {
        return static_cast<uint16_t>(index % 65536);
    }
    return static_cast<uint16_t>((index - 1) % 65535 + 1);
}

// Adding a cycle before subtracting keeps the unsigned sum from going below zero: with 0 skipped,
// base 65534 and wire 1 give 65534 + 2 = 65536. A number just behind base comes out almost a full
// cycle ahead, which callers use to recognise old blocks.
uint64_t ServerNumbering::Forward(uint16_t wire, uint64_t base) const {
    if (rollover_to != 0 && (wire == 0 || base == 0)) {
        return wire == 0 ? base : wire;  // 0 names only the request here
    }
    const uint64_t cycle = Cycle(*this);
    return base + (wire + cycle - Wire(base)) % cycle;
}

WindowUploadOutcome ServeWindowedUpload(FakeServer& server, const WindowUploadScript& script) {
    WindowUploadOutcome out;
    if (!server.ReceiveRequest()) {
        ADD_FAILURE() << "no write request arrived";
        return out;
    }
    server.Send(script.oack.empty() ? AckPacket(0) : OackPacket(script.oack));
    const ServerNumbering& n = script.numbering;
    uint64_t in_order = 0;      // the last block received in order
    uint64_t acknowledged = 0;  // the block of the last ACK sent
    uint64_t since_ack = 0;
    bool answered = false;  // a block out of order has had its ACK since the last one in order
    int idle_acks = 0;
    std::map<uint64_t, int> acks_sent;
    // A lost ACK still moves acknowledged and restarts the window count, because the server
    // believes it was sent.
    auto ack = [&](uint64_t index) {
        const bool lost = script.take_ack && !script.take_ack(index, ++acks_sent[index]);
        for (int i = 0; i < script.ack_copies && !lost; ++i) {
            server.Send(AckPacket(n.Wire(index)));
        }
        acknowledged = index;
        since_ack = 0;
    };
    // The server's own time-out runs from the last block received in order, not from the last
    // datagram: copies of old blocks do not hold it off.
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(script.idle_ack_ms);
    // One DATA as it reaches the server.
    auto take = [&](const Bytes& bytes) {
        const uint16_t wire = BlockNumber(bytes);
        const uint64_t index = n.Forward(wire, in_order);
        const int copy = ++out.copies[index];
        if (script.deliver && !script.deliver(index, copy)) {
            return;
        }
        if (index != in_order + 1) {
            // A block beyond a gap is answered, once; an old copy only by a server that answers
            // copies.
            const bool beyond = index - in_order < Cycle(n) / 2 && index != in_order;
            // With in_order 8, block 10 is 2 ahead and so beyond a gap, while block 7 comes out
            // nearly a cycle ahead and counts as an old copy.
            if ((beyond || script.answer_copies) && !answered) {
                ack(in_order);
                answered = true;
            }
            return;
        }
        in_order = index;
        answered = false;
        idle_acks = 0;
        deadline = Clock::now() + std::chrono::milliseconds(script.idle_ack_ms);
        out.file.insert(out.file.end(), bytes.begin() + 4, bytes.end());
        // A file that fills its last block exactly ends with an empty one, so zero data bytes also
        // count as short.
        const bool last = bytes.size() - 4 < script.block_size;
        if (last || ++since_ack >= script.window) {
            ack(in_order);
        }
        out.completed = last;
    };
    while (!out.completed) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        auto d = left > 0 ? server.Receive(static_cast<int>(left)) : std::nullopt;
        if (!d) {
            // With idle_acks 3 the ACK is repeated three times and the fourth silence ends the
            // upload; a block in order resets the count.
            if (++idle_acks > script.idle_acks) {
                break;
            }
            ack(in_order);
            deadline = Clock::now() + std::chrono::milliseconds(script.idle_ack_ms);
            continue;
        }
        if (Opcode(d->bytes) != 3) {
            if (Opcode(d->bytes) == 5) {
                break;
            }
            continue;
        }
        ++out.data_packets;
        const uint16_t wire = BlockNumber(d->bytes);
        // Measured before the script may drop the block, so lost blocks count towards
        // most_in_flight too.
        const uint64_t ahead = n.Forward(wire, acknowledged) - acknowledged;
        if (ahead < Cycle(n) / 2) {
            out.most_in_flight = std::max(out.most_in_flight, ahead);
        }
        // Asked before the first take, which moves in_order; the second take then sees the same
        // index as copy 2.
        const bool twice = script.doubled && script.doubled(n.Forward(wire, in_order));
        take(d->bytes);
        if (twice && !out.completed) {
            take(d->bytes);
        }
    }
    return out;
}

WindowDownloadOutcome ServeWindowedDownload(FakeServer& server,
                                            const WindowDownloadScript& script) {
    WindowDownloadOutcome out;
    if (!server.ReceiveRequest()) {
        ADD_FAILURE() << "no read request arrived";
        return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(script.oack_delay_ms));
    server.Send(OackPacket({{"blksize", std::to_string(script.block_size)},
                            {"tsize", std::to_string(script.content.size())},
                            {"windowsize", std::to_string(script.window)}}));
    auto ack0 = server.Receive();
    if (!ack0 || ack0->bytes != AckPacket(0)) {
        ADD_FAILURE() << "ACK 0 did not follow the OACK";
        return out;
    }
    const ServerNumbering& n = script.numbering;
    // 40960 bytes in blocks of 1024 make 41 blocks, the last one empty.
    const uint64_t count = script.content.size() / script.block_size + 1;
    std::map<uint64_t, int> data_copies;
    std::map<uint16_t, int> ack_copies;
    uint64_t base = 0;  // the last block acknowledged
    int silent_waits = 0;
    // The cap on rounds ends the loop even if ACKs keep arriving that never move base.
    for (int rounds = 0; rounds < 100000 && base < count && silent_waits <= script.retries;
         ++rounds) {
        const uint64_t end = std::min<uint64_t>(base + script.window, count);
        for (uint64_t index = base + 1; index <= end; ++index) {
            const size_t offset = static_cast<size_t>((index - 1) * script.block_size);
            const size_t size = std::min<size_t>(script.block_size, script.content.size() - offset);
            if (script.deliver && !script.deliver(index, ++data_copies[index])) {
                continue;
            }
            const Bytes data =
                DataPacket(n.Wire(index),
                           Bytes(script.content.begin() + static_cast<ptrdiff_t>(offset),
                                 script.content.begin() + static_cast<ptrdiff_t>(offset + size)));
            server.Send(data);
            if (script.doubled && script.doubled(index)) {
                server.Send(data);
            }
        }
        // Waits for an ACK that names a block of this window or the one before it.
        for (;;) {
            auto d = server.Receive(script.wait_ms);
            if (!d) {
                ++silent_waits;
                break;  // the window goes again
            }
            silent_waits = 0;
            // Anything but an ACK, such as an ERROR, ends the download with completed still false.
            if (Opcode(d->bytes) != 4) {
                return out;
            }
            const uint16_t wire = BlockNumber(d->bytes);
            out.acks.push_back(wire);
            if (script.take_ack && !script.take_ack(wire, ++ack_copies[wire])) {
                continue;
            }
            // With base 4 and end 8, ACK 6 makes the next window start at 7, ACK 4 sends 5 to 8
            // again, and ACK 3 lands far past end and is ignored.
            const uint64_t index = n.Forward(wire, base);
            if (index <= end) {
                base = index;
                break;
            }
        }
    }
    out.completed = base == count;
    return out;
}
