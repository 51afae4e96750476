// The state machine of one transfer, separate from the waiting so that it can be driven without
// a real exchange (tests, fuzzers, the simulation): the caller receives a datagram into
// tftp_packet and hands it over, or tells that the session's next deadline came, and learns
// what to do next. The rules it applies are numbered in tftp.h (T, R, W, P and D).
#pragma once

#include <cstdint>
#include <cstdio>

#include "big_endian.h"
#include "pacer.h"
#include "retransmit_timer.h"
#include "tftp.h"

enum tftp_step {
    TFTP_STEP_KEEP_WAITING,  // the datagram changed nothing: the deadlines stay as they were
    TFTP_STEP_NEW_WAIT,      // a packet went out or the transfer moved on: a new wait for an answer
    TFTP_STEP_END,           // the transfer is over; session.result holds the result
};

// Where a transfer stands.
enum tftp_state : uint8_t {
    TFTP_STATE_REQUEST_SENT,  // the request is out; a time-out sends it again
    TFTP_STATE_UPLOADING,     // the server took the write request (OACK or ACK 0)
    TFTP_STATE_DOWNLOADING,   // an OACK was answered with ACK 0, or a block came in order
    TFTP_STATE_DONE,          // result holds how it ended
};

// Where a windowed upload stands between two ACKs that move it (W2 to W7). Each phase has its
// own deadline, phase_deadline_us; at it, the phase's own step follows.
enum tftp_window_phase : uint8_t {
    TFTP_PHASE_PACING,         // blocks of the flight wait for their time; at it, those due go (P1)
    TFTP_PHASE_WINDOW_OUT,     // the window went out whole; a round trip later: the probe (W5)
    TFTP_PHASE_GAP_SUSPECTED,  // an early ACK came; a millisecond later: a copy's or a gap's (W3)
    TFTP_PHASE_PROBED,         // the probe went out; no deadline of its own, the time-out's (W6)
    TFTP_PHASE_RESENT,         // blocks sent again were answered; a round trip later: again (W4)
};

// What happens to a session: the opcodes of what the server sent (their wire values), a packet
// that has no place in any transfer, and the deadlines.
enum tftp_session_event : uint16_t {
    TFTP_ON_DATA = TFTP_DATA,
    TFTP_ON_ACK = TFTP_ACK,
    TFTP_ON_ERROR = TFTP_ERROR,
    TFTP_ON_OACK = TFTP_OACK,
    TFTP_ON_OTHER_PACKET = 0x100,  // a request or an unknown opcode
    TFTP_ON_RESEND_DUE,            // the wait for an answer ran out
    TFTP_ON_PHASE_DUE,             // the window phase's deadline came
};

// Where a session's datagrams go when not to its socket: a simulated link in the tests. bytes are
// len bytes of tftp_packet, for to.
typedef void (*tftp_outbox)(void* context, const uint8_t* bytes, int len, const tftp_address& to);

// What the caller sets before tftp_session_start; fixed for the whole transfer.
struct tftp_session_setup {
    tftp_socket sock = TFTP_BAD_SOCKET;
    uint8_t family = TFTP_FAMILY_IPV4;  // the server's, and the socket's
    int16_t direction = TFTP_WRQ;       // TFTP_RRQ (download) or TFTP_WRQ (upload)
    FILE* file = nullptr;
    const char* remote_name = "";
    int16_t retries = 3;
    int32_t timeout_ms = TFTP_UPDATE_TIMEOUT_MS;
    tftp_options options;  // what the request asks for, and the timer and numbering
    tftp_callback callback = nullptr;
    void* user = nullptr;
    tftp_outbox outbox = nullptr;  // null: the socket
    void* outbox_context = nullptr;
    uint64_t file_size = 0;  // upload only
    // Whether an upload with a window paces its flights (P1 to P9); false sends each flight at
    // once, for a caller that checks the window rules alone.
    bool pace_windows = true;
};

struct tftp_session {
    tftp_session_setup setup;

    // Everything below starts from these values at tftp_session_start.
    tftp_state state = TFTP_STATE_REQUEST_SENT;
    int result = TFTP_OK;

    // Negotiated.
    uint16_t block_size = TFTP_DEFAULT_BLOCK_SIZE;
    uint16_t window = 1;        // the unused "window" option's value, at most 1
    uint16_t window_size = 1;   // blocks sent before an acknowledgement ("windowsize")
    int64_t transfer_size = 0;  // bytes of the whole file; -1 while a download's is unknown
    uint64_t block_count = 0;   // blocks of the whole file, the short or empty last one included

    // Deadlines, on the caller's clock; the earliest is tftp_session_next_deadline_us.
    int64_t resend_at_us = 0;        // the wait for an answer runs out (R5)
    int64_t give_up_at_us = 0;       // nothing moved forward for (retries + 1) x time-out (T2)
    int64_t phase_deadline_us = -1;  // upload: the window phase's own step (-1: none)

    // Upload; blocks are counted by index, from 1 (see block_numbers.h).
    tftp_window_phase phase = TFTP_PHASE_WINDOW_OUT;
    uint64_t acked = 0;           // the highest block the server acknowledged
    uint64_t sent = 0;            // the highest block sent
    uint64_t resent_through = 0;  // the highest block sent when the window last went again
    bool rollover_echo = false;   // the ACK of 65535 came again once the block after it was out
    bool heard = false;           // an ACK or OACK came since the last step forward
    // The flight being paced out (P1): the blocks from pace_next to pace_last have yet to go;
    // pace_next is 0 when none has. Once the last is out, the phase is after_flight.
    uint64_t pace_next = 0;
    uint64_t pace_last = 0;
    tftp_window_phase after_flight = TFTP_PHASE_WINDOW_OUT;
    bool paced = false;      // the server agreed to a window of more than one block
    uint16_t same_acks = 0;  // ACKs of `acked` again since it moved
    // The block a suspected gap follows (0: none), and when the window went again for it (-1:
    // not yet), to tell a block that came late by itself (P7).
    uint64_t gap_after = 0;
    int64_t gap_resent_us = -1;
    bool repeats_after_gap = false;  // the server has answered blocks after a gap again (W3)
    // Suspected gaps that proved copies (a later ACK came without the window going again, or the
    // server answered the window sent again with the ACK of what it already had) and those that
    // proved gaps (P8).
    uint32_t copies_proved = 0;
    uint32_t gaps_proved = 0;
    // Blocks that came late by themselves (P7), and whether the last suspected gap looked so and
    // waits for the next to prove real.
    uint32_t reorders_seen = 0;
    bool came_late = false;
    // On a path that reorders blocks: the block the flight last started again from, and when
    // (P9).
    uint64_t restart_from = 0;
    int64_t restart_us = -1;
    tftp_pacer pacer;

    // Download.
    uint64_t received = 0;           // the last block received in order
    uint64_t since_ack = 0;          // blocks received in order since our last ACK
    int64_t acked_at_us = 0;         // when our last ACK went out
    bool gap_acknowledged = false;   // the gap after `received` has had its ACK
    bool rollover_mismatch = false;  // the block after 65535 came numbered 1 where 0 was due
    uint64_t write_offset = 0;       // where the file stands after the last write

    uint16_t retry_count = 0;          // time-outs since the last step forward, for the events
    bool awaiting_first_reply = true;  // the server's first reply fixes its transfer port
    tftp_retransmit_timer timer;
};

// now_us: when the call's cause happened, on a monotonic clock in microseconds, from which round
// trips and deadlines are measured.
//
// Sets every field but the setup to its start value and sends the request. The caller has
// opened the socket and the file and filled in the setup.
tftp_step tftp_session_start(tftp_session* s, int64_t now_us);
// Whether the session's request fits in one packet (set up as for tftp_session_start).
bool tftp_session_request_fits(const tftp_session* s);
// Handles the datagram of len bytes that lies in tftp_packet, sent from from.
tftp_step tftp_session_on_datagram(tftp_session* s, int len, const tftp_address& from,
                                   int64_t now_us);
// A datagram too large for any packet of ours arrived from from.
tftp_step tftp_session_on_oversized(tftp_session* s, const tftp_address& from);
// The same for an IPv4 source, from_addr:from_port in host order.
inline tftp_step tftp_session_on_datagram(tftp_session* s, int len, uint32_t from_addr,
                                          uint16_t from_port, int64_t now_us) {
    return tftp_session_on_datagram(s, len, tftp_ipv4_address(from_addr, from_port), now_us);
}
inline tftp_step tftp_session_on_oversized(tftp_session* s, uint32_t from_addr,
                                           uint16_t from_port) {
    return tftp_session_on_oversized(s, tftp_ipv4_address(from_addr, from_port));
}
// When the session must next be called without a datagram: the earliest of its deadlines.
int64_t tftp_session_next_deadline_us(const tftp_session* s);
// The time of tftp_session_next_deadline_us came (now_us at or after it): the session gives up,
// takes the window phase's step, or sends again, whichever deadline that was.
tftp_step tftp_session_on_deadline(tftp_session* s, int64_t now_us);
// The window phase's deadline came at now_us, whatever the other deadlines say: the phase's own
// step (nothing when the phase has no deadline).
tftp_step tftp_session_on_phase_deadline(tftp_session* s, int64_t now_us);
// The wait for an answer ran out at now_us, whatever the other deadlines say: send again, or
// give up.
tftp_step tftp_session_on_timeout(tftp_session* s, int64_t now_us);

// Clears what tftp_last_error_message reports; every transfer starts with it.
void tftp_forget_last_error();

// The remote name for a local path when the caller gives none.
const char* tftp_default_remote_name(const char* local_path);
