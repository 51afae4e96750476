// The state machine of one transfer, separate from the waiting so that it can be driven without
// a real exchange (tests, fuzzers): the caller receives a datagram into tftp_packet and hands it
// over, or reports that the wait ran out, and learns what to do next.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "big_endian.h"
#include "retransmit_timer.h"
#include "tftp.h"

enum tftp_step {
    TFTP_STEP_KEEP_WAITING,  // the datagram changed nothing: wait for what is left of the time-out
    TFTP_STEP_NEW_WAIT,      // a packet went out or the transfer moved on: wait
                             // tftp_timer_wait_ms(&timer) for the next answer
    TFTP_STEP_END,           // the transfer is over; session.result holds the result
};

struct tftp_session {
    // Fixed for the whole transfer.
    tftp_socket sock = TFTP_BAD_SOCKET;
    int16_t direction = TFTP_WRQ;  // TFTP_RRQ (download) or TFTP_WRQ (upload)
    FILE* file = nullptr;
    const char* remote_name = "";
    int16_t retries = 3;
    int32_t timeout_ms = TFTP_UPDATE_TIMEOUT_MS;
    tftp_retransmit retransmit = TFTP_RETRANSMIT_FIXED;
    tftp_callback callback = nullptr;
    void* user = nullptr;
    uint64_t file_size = 0;                           // upload only
    uint16_t asked_block_size = TFTP_MAX_BLOCK_SIZE;  // the "blksize" of the request
    uint16_t asked_window_size = 1;  // the "windowsize" of the request; 1 asks for none
    uint16_t rollover_to = 1;        // the number of the block after 65535: 1 or 0

    // Negotiated.
    uint16_t block_size = TFTP_DEFAULT_BLOCK_SIZE;
    uint16_t window = 1;        // the unused "window" option's value, at most 1
    uint16_t window_size = 1;   // blocks sent before an acknowledgement ("windowsize")
    int64_t transfer_size = 0;  // bytes of the whole file; -1 while a download's is unknown
    uint64_t block_count = 0;   // blocks of the whole file, the short or empty last one included

    // Progress; blocks are counted by index, from 1 (see block_numbers.h).
    uint64_t acked = 0;           // upload: the highest block the server acknowledged
    uint64_t sent = 0;            // upload: the highest block sent
    bool data_started = false;    // upload: the server took the request (OACK or ACK 0)
    bool rollover_echo = false;   // upload: ACK 65535 came after the block after it went out
    int64_t gap_check_us = -1;    // upload: when the last ACK is taken to show a gap (-1: none)
    bool probe_due = false;       // upload: at gap_check_us the window's last block goes again
    bool probed = false;          // upload: it went again, and no ACK has moved the window since
    uint64_t resent_through = 0;  // upload: the highest block sent when the flight last went again
    uint64_t received = 0;        // download: the last block received in order
    uint64_t since_ack = 0;       // download: blocks received in order since our last ACK
    int64_t acked_at_us = 0;      // download: when our last ACK went out
    bool gap_acknowledged = false;  // download: the gap after `received` has had its ACK
    uint16_t retry_count = 0;       // time-outs in a row, for the events
    tftp_retransmit_timer timer;
    bool awaiting_first_reply = true;   // the server's first reply fixes its transfer port
    bool options_acknowledged = false;  // download: ACK 0 answered the server's OACK
    uint64_t write_offset = 0;          // download: where the file stands after the last write
    int result = TFTP_OK;
};

// now_us: when the call's cause happened, on a monotonic clock in microseconds, from which round
// trips are measured.
//
// Prepares the session and sends the request. The caller has opened the socket and the file
// and set sock, direction, file, remote_name, retries, timeout_ms, retransmit, callback, user,
// asked_block_size, asked_window_size, rollover_to and (upload) file_size.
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
// The wait passed without an answer at now_us: send again, or give up.
tftp_step tftp_session_on_timeout(tftp_session* s, int64_t now_us);
// The time of gap_check_us came (an upload with a window): the ACK that may have shown a gap was
// followed by none of a later block, so the flight goes again after it; or the ACK at the end of
// the window has not come in a round trip, so the window's last block goes again (probe_due).
tftp_step tftp_session_on_gap_check(tftp_session* s, int64_t now_us);

// Clears what tftp_last_error_message reports; every transfer starts with it.
void tftp_forget_last_error();

// The remote name for a local path when the caller gives none.
const char* tftp_default_remote_name(const char* local_path);

// Block numbers after 65535 start again at 1 (the devices' numbering); 0 only ever acknowledges a
// request.
inline uint16_t tftp_next_block(uint16_t block) {
    return block == 0xFFFF ? 1 : static_cast<uint16_t>(block + 1);
}
