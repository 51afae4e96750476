// How fast the blocks of a windowed upload leave: spaced at the rate the path has shown it
// delivers, so that a window never arrives at a slower hop as one burst that overflows the
// router's buffer in front of it. Pure arithmetic on times the caller reads from a monotonic
// clock, so that it can be driven with made-up times. The rules it follows are P1 to P6 and P9 in
// tftp.h.
#pragma once

#include <cstdint>

// The windows whose deliveries make the path's rate (P2).
constexpr int kPacerSamples = 8;

struct tftp_pacer {
    int64_t datagram_bytes = 0;  // a DATA datagram of a whole block, with its IPv4 and UDP headers
    uint64_t window = 1;         // blocks per window
    bool starting = true;        // slow start: the rate doubles with each window on time (P3)
    int64_t rate = 0;            // bytes per second the blocks leave at
    // The smallest round trip seen, the request's included: the path without a queue. The
    // request's may be longer than a block's (the server opens the file before it answers), so
    // telling copies from gaps (P6) takes the smallest of the blocks' alone, -1 before the first.
    int64_t min_rtt_us = -1;
    int64_t min_block_rtt_us = -1;
    int64_t queue_us = 0;  // the queue the last timed window met at its end
    int64_t next_us = 0;   // when the next block may leave
    // The rate after the drain of an overflowed buffer, from the next window's ACK on (P5); 0
    // when none is draining.
    int64_t after_drain = 0;
    bool reorders = false;  // the path has reordered blocks by itself (P7)
    int copies = 1;         // how many times each block of a flight goes, one after another (P9)
    // Datagrams sent and blocks newly acknowledged since the rate of the copies was last set (P9).
    int64_t copies_sent = 0;
    int64_t blocks_taken = 0;
    // What the last timed windows delivered, in bytes per second, and where the next goes.
    int64_t delivered[kPacerSamples] = {};
    uint64_t next_sample = 0;
};

// Sets up the pacer of an upload whose server agreed to window blocks of block_size bytes.
// round_trip_us is the request's round trip (-1: not measured), which sets the first rate.
void tftp_pacer_init(tftp_pacer* p, uint16_t block_size, uint64_t window, int64_t round_trip_us,
                     int64_t now_us);

// The time one block takes at the pacing rate.
int64_t tftp_pacer_interval_us(const tftp_pacer* p);

// The finest wait the transfer's loop keeps to: blocks due within it leave together rather than
// after a wait that cannot be that short (P1).
constexpr int64_t TFTP_PACING_QUANTUM_US = 2000;

// Whether the next block may leave at now_us.
inline bool tftp_pacer_may_send(const tftp_pacer* p, int64_t now_us) {
    return p->next_us <= now_us + TFTP_PACING_QUANTUM_US;
}

// When the next block may leave.
inline int64_t tftp_pacer_next_send_us(const tftp_pacer* p) {
    return p->next_us - TFTP_PACING_QUANTUM_US;
}

// A block left at now_us.
void tftp_pacer_sent(tftp_pacer* p, int64_t now_us);

// An ACK that acknowledged blocks blocks arrived at now_us. first_sent_us is when the first of
// them left and last_sent_us when the last did, each -1 when that block went more than once.
// gap: the ACK names a block before the last sent, as a server does after a gap. Adjusts the
// rate (P2 to P5).
void tftp_pacer_acked(tftp_pacer* p, uint64_t blocks, int64_t first_sent_us, int64_t last_sent_us,
                      int64_t now_us, bool gap);

// The path reordered a block by itself: its round trips vary by themselves, no queue can be told
// from them, and the blocks of a flight leave as copies, at the pace of P9, from now on.
void tftp_pacer_reordered(tftp_pacer* p);

// Whether an ACK arriving at now_us, of the block before one that left at next_sent_us, can
// answer a gap rather than a copy: a server reports a gap when a later block reaches it, so the
// report cannot come sooner than a round trip after that block left (P6). True until a block's
// round trip has been measured.
bool tftp_pacer_may_be_gap(const tftp_pacer* p, int64_t next_sent_us, int64_t now_us);
