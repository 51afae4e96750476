#include "retransmit_timer.h"

namespace {

int32_t Clamp(int64_t ms, int32_t floor_ms, int32_t ceiling_ms) {
    if (ms < floor_ms) {
        ms = floor_ms;
    }
    return ms > ceiling_ms ? ceiling_ms : static_cast<int32_t>(ms);
}

// How much later than the smoothed round trip an answer may still come: four times the
// variation, but at least the margin.
int64_t Spread(const tftp_retransmit_timer* t) {
    const int64_t spread_us = 4 * t->rttvar_us;
    const int64_t margin_us = int64_t{TFTP_ADAPTIVE_MARGIN_MS} * 1000;
    return spread_us > margin_us ? spread_us : margin_us;
}

// The wait for a packet's first send from the estimate: the smoothed round trip plus four times
// its variation, but at least the margin above it, so that a link whose round trip never varies
// is not resent to at the first answer that comes a little late.
int32_t WaitFromEstimate(const tftp_retransmit_timer* t) {
    const int64_t rto_us = t->srtt_us + Spread(t);
    return Clamp((rto_us + 999) / 1000, t->floor_ms, t->ceiling_ms);
}

void Measure(tftp_retransmit_timer* t, int64_t rtt_us) {
    if (rtt_us < 0) {
        rtt_us = 0;
    }
    if (!t->has_estimate) {
        t->srtt_us = rtt_us;
        t->rttvar_us = rtt_us / 2;
        t->has_estimate = true;
    } else {
        const int64_t deviation = t->srtt_us > rtt_us ? t->srtt_us - rtt_us : rtt_us - t->srtt_us;
        t->rttvar_us = (3 * t->rttvar_us + deviation) / 4;
        t->srtt_us = (7 * t->srtt_us + rtt_us) / 8;
    }
    t->rto_ms = WaitFromEstimate(t);
}

// A packet goes out for the first time and its wait starts.
void FirstSend(tftp_retransmit_timer* t, int64_t now_us) {
    t->silence_ms = 0;
    t->sent_us = now_us;
    t->sent_once = true;
    t->wait_ms = t->mode == TFTP_RETRANSMIT_ADAPTIVE ? t->rto_ms : t->ceiling_ms;
}

}  // namespace

void tftp_timer_init(tftp_retransmit_timer* t, tftp_retransmit mode, int32_t timeout_ms,
                     int16_t retries, int32_t floor_ms) {
    *t = tftp_retransmit_timer{};
    t->mode = mode;
    t->floor_ms = floor_ms;
    t->ceiling_ms = timeout_ms;
    t->give_up_ms = (int64_t{retries} + 1) * timeout_ms;
    // Until a round trip is measured nothing says the device is quick: the first wait is the
    // caller's whole time-out, as with the fixed timer (a device may be slow to take a request).
    t->rto_ms = timeout_ms;
    t->wait_ms = timeout_ms;
}

void tftp_timer_start(tftp_retransmit_timer* t, int64_t now_us) {
    FirstSend(t, now_us);
}

void tftp_timer_answered(tftp_retransmit_timer* t, int64_t now_us) {
    if (t->sent_once) {
        Measure(t, now_us - t->sent_us);
    } else if (t->has_estimate) {
        // The transfer moved forward: the back-off ends, though this answer times nothing. A
        // windowed upload may send a block of every window again, and would otherwise keep its
        // doubled wait for good.
        t->rto_ms = WaitFromEstimate(t);
    }
    FirstSend(t, now_us);
}

void tftp_timer_answered_packet(tftp_retransmit_timer* t, int64_t sent_us, int64_t now_us) {
    t->sent_us = sent_us;
    t->sent_once = sent_us >= 0;
    tftp_timer_answered(t, now_us);
}

void tftp_timer_heard(tftp_retransmit_timer* t, int64_t now_us) {
    tftp_timer_answered(t, now_us);
    t->sent_once = false;
}

bool tftp_timer_expired(tftp_retransmit_timer* t) {
    t->silence_ms += t->wait_ms;
    if (t->silence_ms >= t->give_up_ms) {
        return false;
    }
    t->sent_once = false;
    if (t->mode == TFTP_RETRANSMIT_ADAPTIVE) {
        const int64_t doubled = int64_t{t->rto_ms} * 2;
        t->rto_ms = doubled > t->ceiling_ms ? t->ceiling_ms : static_cast<int32_t>(doubled);
        // The last wait ends where the fixed timer's would, not a doubling later.
        const int64_t left = t->give_up_ms - t->silence_ms;
        t->wait_ms = left < t->rto_ms ? static_cast<int32_t>(left) : t->rto_ms;
    }
    return true;
}

int64_t tftp_timer_round_trip_wait_us(const tftp_retransmit_timer* t) {
    const int64_t most = int64_t{t->wait_ms} * 1000;
    if (!t->has_estimate) {
        return most;
    }
    const int64_t wait = t->srtt_us + Spread(t);
    return wait < most ? wait : most;
}
