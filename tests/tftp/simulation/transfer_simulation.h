// Runs one transfer session against a simulated server through two simulated links, in
// simulated time: no socket, no clock, no thread. The same seed gives the same run.
#pragma once

#include <cstdint>
#include <string>

#include "simulated_link.h"
#include "simulated_servers.h"
#include "tftp.h"

struct SimulatedTransfer {
    int16_t direction = TFTP_WRQ;
    Datagram file;  // upload: what the client sends; download: what the server holds
    tftp_retransmit retransmit = TFTP_RETRANSMIT_FIXED;
    uint16_t window_size = 1;
    uint16_t block_size = 1024;
    uint16_t rollover_to = 1;
    int32_t timeout_ms = 1000;
    int16_t retries = 3;
    ServerBehaviour server;
    LinkFaults to_server;
    LinkFaults to_client;
    uint64_t seed = 1;
};

struct SimulationOutcome {
    bool ended = false;  // false: still running long after it should have ended
    int result = TFTP_OK;
    int64_t ended_us = 0;
    // When the transfer last moved forward, as the datagrams that reached the client show: its
    // start, the server's first answer, a new block acknowledged (upload) or the next block in
    // order (download).
    int64_t last_progress_us = 0;
    Datagram server_holds;         // upload: what the receiver took in order
    bool server_complete = false;  // upload: the receiver took the short last block
    Datagram client_holds;         // download: what the client wrote
    uint64_t datagrams_sent = 0;   // by the client
    uint64_t data_sent = 0;        // by the client: DATA, first sends and again
    uint64_t overflowed = 0;       // datagrams lost to a full buffer, both ways
    // upload: DATA sent beyond the flight's limits as the client stood when it sent them: past
    // the window after the last ACK and the two blocks W6 adds, or past the block after 65535
    // before an ACK named it (W1, W7).
    uint64_t beyond_flight = 0;
    // upload: the most DATA the client sent within any 10 ms once it took the path for one that
    // reorders blocks (P9).
    uint64_t most_data_in_10ms = 0;
    bool reordering = false;  // upload: the client took the path for one that reorders (P7)
};

SimulationOutcome Simulate(const SimulatedTransfer& t);

// One line naming a run, for a failure message.
std::string Describe(const SimulatedTransfer& t);
