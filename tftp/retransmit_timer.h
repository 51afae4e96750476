// How long a transfer waits for each answer before it sends its last packet again, and when it
// gives up. Pure arithmetic on times the caller reads from a monotonic clock, so that it can be
// driven with made-up times.
//
// Fixed: every wait lasts the time-out. Adaptive: the wait follows the measured round trip
// (RFC 6298: a smoothed round trip and its variation), kept between a floor and the time-out,
// doubled after each time-out in a row. Only the answer to a packet that went out once is a
// measurement (Karn's rule): the answer to a packet sent twice could belong to either copy. The
// doubled wait ends with the next answer that moves the transfer forward, measured or not. Both
// timers measure the round trip: an upload with a window uses it (tftp_timer_round_trip_wait_us)
// whichever timer resends.
//
// Both give up when the waits that ran out since the last answer add up to (retries + 1) x
// time-out, the silence after which the fixed timer's last retry has run out: a device that is
// slow to answer is never abandoned sooner by the adaptive timer.
#pragma once

#include <cstdint>

#include "tftp.h"

struct tftp_retransmit_timer {
    tftp_retransmit mode = TFTP_RETRANSMIT_FIXED;
    int32_t floor_ms = TFTP_ADAPTIVE_FLOOR_MS;
    int32_t ceiling_ms = TFTP_UPDATE_TIMEOUT_MS;  // the caller's time-out: no wait is longer
    int64_t give_up_ms = 0;                       // the silence after which the transfer ends

    bool has_estimate = false;  // a round trip has been measured
    int64_t srtt_us = 0;        // smoothed round trip
    int64_t rttvar_us = 0;      // its mean deviation
    int32_t rto_ms = 0;         // the wait for a packet's first send, doubled by time-outs

    int32_t wait_ms = 0;     // the wait now running
    int64_t silence_ms = 0;  // the waits that ran out since the last answer, added up
    int64_t sent_us = 0;     // when the awaited packet first went out
    bool sent_once = false;  // it has not been sent again: its answer measures the round trip
};

// Sets up the timer of one transfer; timeout_ms and retries as the transfer uses them (after
// their fallbacks). floor_ms is TFTP_ADAPTIVE_FLOOR_MS except where floors are compared.
void tftp_timer_init(tftp_retransmit_timer* t, tftp_retransmit mode, int32_t timeout_ms,
                     int16_t retries, int32_t floor_ms);

// The request went out at now_us.
void tftp_timer_start(tftp_retransmit_timer* t, int64_t now_us);

// The answer to the awaited packet arrived at now_us, and the next packet (if any) goes out at
// once: measures the round trip when the answered packet went out only once, ends a back-off,
// and starts the next wait.
void tftp_timer_answered(tftp_retransmit_timer* t, int64_t now_us);

// An answer arrived at now_us to a packet that first went out at sent_us, or to one sent more than
// once when sent_us is negative (the blocks of a window each have their own time), and the next
// packets go out at once: as tftp_timer_answered.
void tftp_timer_answered_packet(tftp_retransmit_timer* t, int64_t sent_us, int64_t now_us);

// An answer arrived at now_us but none of our packets goes out for it (a block inside a
// download's window): the wait starts again, and the next arrival, which answers nothing of
// ours, measures nothing.
void tftp_timer_heard(tftp_retransmit_timer* t, int64_t now_us);

// The wait now running ran out (or the server sent what counts as a time-out). True: send the
// packet again and wait tftp_timer_wait_ms; false: the silence has lasted long enough to give up.
bool tftp_timer_expired(tftp_retransmit_timer* t);

// How long an upload with a window waits for the ACK at the end of a window it just sent, before
// it takes a gap for the cause: the wait for an answer that the estimate gives (the adaptive
// timer's), however the transfer resends; the wait for an answer before any measurement.
int64_t tftp_timer_round_trip_wait_us(const tftp_retransmit_timer* t);

// The smoothed round trip in microseconds, or -1 before the first measurement.
inline int64_t tftp_timer_round_trip_us(const tftp_retransmit_timer* t) {
    return t->has_estimate ? t->srtt_us : -1;
}

// How long to wait for the answer to the packet that just went out.
inline int32_t tftp_timer_wait_ms(const tftp_retransmit_timer* t) {
    return t->wait_ms;
}
