// Scripted servers that speak windowsize (RFC 7440) as a standard server does, on the fake
// server's sockets: losses are injected by script, and what crossed the wire is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fake_server.h"

using Options = std::vector<std::pair<std::string, std::string>>;

// Block numbering of a scripted server: index counts blocks from 1; the block after 65535 gets
// rollover_to.
struct ServerNumbering {
    uint16_t rollover_to = 1;
    uint16_t Wire(uint64_t index) const;
    // The index of wire counted forward from base (less than a cycle ahead).
    uint64_t Forward(uint16_t wire, uint64_t base) const;
};

// An upload server: acknowledges the last block of each window, the short last block, and on a
// gap the last block received in order (once per gap); after idle_ack_ms of silence it sends its
// last ACK again, a few times, as a standard server does on its own time-out. Its window counts
// from the last ACK it sent.
struct WindowUploadScript {
    Options oack;  // empty: the request is answered with ACK 0
    uint16_t block_size = 1024;
    uint16_t window = 1;
    ServerNumbering numbering;
    // Called for every DATA with its index (as the server counts) and the how-manieth copy of it
    // this is; false drops it on the way, unseen.
    std::function<bool(uint64_t index, int copy)> deliver;
    // True: the DATA of that index arrives twice in a row, as on a link that duplicates.
    std::function<bool(uint64_t index)> doubled;
    // Answers a copy of a block it has, too, as atftpd does: an ACK of the last block in order,
    // once until the next block in order comes (else a copy goes unanswered).
    bool answer_copies = false;
    // Called for every ACK the server sends, with the block it names and the how-manieth ACK of
    // that block this is; false loses it on the way.
    std::function<bool(uint64_t index, int copy)> take_ack;
    int ack_copies = 1;  // each ACK goes out this many times
    int idle_ack_ms = 2000;
    int idle_acks = 3;  // how often it does so before it gives up
};

struct WindowUploadOutcome {
    Bytes file;
    std::map<uint64_t, int> copies;  // DATA received per index, dropped ones included
    int data_packets = 0;
    uint64_t most_in_flight = 0;  // the furthest a DATA ran beyond the server's last ACK
    bool completed = false;
};

WindowUploadOutcome ServeWindowedUpload(FakeServer& server, const WindowUploadScript& script);

// A download server: sends a window, waits for an ACK, and goes on after the block it names;
// after wait_ms of silence it sends the window again.
struct WindowDownloadScript {
    Bytes content;
    uint16_t block_size = 1024;
    uint16_t window = 1;
    ServerNumbering numbering;
    std::function<bool(uint64_t index, int copy)> deliver;  // false: the DATA is lost
    std::function<bool(uint16_t ack, int copy)> take_ack;   // false: the ACK is lost
    std::function<bool(uint64_t index)> doubled;            // true: the DATA arrives twice in a row
    int wait_ms = 2000;
    int retries = 100000;  // waits in a row without an ACK before it gives up
    // The OACK goes out this much after the request: the round trip the client measures first.
    int oack_delay_ms = 0;
};

struct WindowDownloadOutcome {
    std::vector<uint16_t> acks;  // every ACK that arrived after ACK 0, lost ones included
    bool completed = false;      // the last block was acknowledged
};

WindowDownloadOutcome ServeWindowedDownload(FakeServer& server, const WindowDownloadScript& script);
