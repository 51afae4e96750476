// One transfer as a state machine: a dispatcher that switches on the state, then one handler
// per state that switches on the event. The rules cited (T1, W3, ...) are numbered in tftp.h.
#include "session.h"

#include "block_numbers.h"
#include "packet_internal.h"
#include "platform.h"

namespace {

// The message of the ERROR that ended the last transfer; g_has_error_message says there is one.
char g_error_message[TFTP_PACKET_SIZE];
bool g_has_error_message = false;

// What the last progress event stood for, for tftp_transfer_size and tftp_transfer_bytes.
int64_t g_progress_size = -1;
uint64_t g_progress_bytes = 0;

// When each block of the flight first went out, by the low 16 bits of its index, for the
// timer; kSentAgain for a block sent more than once, whose ACK measures nothing. The flight is
// shorter than 65536 blocks, so no two blocks in it share a slot.
constexpr int64_t kSentAgain = -1;
int64_t g_block_sent_us[65536];
// When each block of the flight first went out, for telling a copy from a gap (P6).
int64_t g_block_first_sent_us[65536];

// How long an upload waits after an ACK that may show a gap for one of a later block (W3): the
// finest wait a transfer has. A server that answers copies sends its next ACK as soon as the
// next block comes, one block's time on the wire later; a longer wait would hold up the repair
// of every real gap, and a link that reorders packets makes many.
constexpr int64_t kGapWaitUs = 1000;

// The blocks after the window that go with the window after an unanswered probe (W6). Two let
// the server's answer be lost once more without the trap closing again.
constexpr uint64_t kBeyond = 2;

// A block that came late by itself is followed at once by the report of the next gap, a block or
// a few after it, since the server threw away the block that passed it (P7).
constexpr uint64_t kReportedAtOnce = 4;

// The blocks that came late by themselves that show a path that reorders them (P7): a link that
// duplicates some blocks and loses others shows one now and then.
constexpr uint32_t kReordersToTell = 8;

// The most blocks in flight: half a cycle of block numbers (W1).
constexpr uint64_t kMostInFlight = 65535 / 2;

// The block numbered 65535 in the first cycle, the last that both numberings share (T4).
constexpr uint64_t kLastBeforeTheNumberingsPart = 65535;

// Keeps the message of the ERROR packet of len bytes in tftp_packet: the text after the code, up
// to its zero byte or the end of the datagram when a server leaves the zero out.
void KeepErrorMessage(int len) {
    int n = 0;
    for (int i = 4; i < len && tftp_packet[i] != 0; ++i) {
        g_error_message[n++] = static_cast<char>(tftp_packet[i]);
    }
    g_error_message[n] = '\0';
    g_has_error_message = true;
}

// ---- sending ----

// Every datagram of the session leaves through here: len bytes of tftp_packet for to.
void TransmitTo(const tftp_session* s, int len, const tftp_address& to) {
    if (len < 0) {
        return;
    }
    if (s->setup.outbox != nullptr) {
        s->setup.outbox(s->setup.outbox_context, tftp_packet, len, to);
    } else {
        udp_send_to_address(s->setup.sock, tftp_packet, len, to);
    }
}

// To the server, of the family the transfer speaks.
void Transmit(const tftp_session* s, int len) {
    TransmitTo(s, len, tftp_peer_address(s->setup.family));
}

void SendError(const tftp_session* s, uint16_t code) {
    Transmit(s, tftp_build_error(code));
}

int BuildRequest(const tftp_session* s) {
    const int64_t size =
        s->setup.direction == TFTP_WRQ ? static_cast<int64_t>(s->setup.file_size) : 0;
    return tftp_build_request(static_cast<uint16_t>(s->setup.direction), s->setup.remote_name,
                              TFTP_MODE_OCTET, size, s->setup.options.block_size, 1,
                              s->setup.options.window_size);
}

// ---- ends and steps forward ----

tftp_step End(tftp_session* s, int result) {
    s->state = TFTP_STATE_DONE;
    s->result = result;
    return TFTP_STEP_END;
}

// Sends ERROR 4 and ends (R4).
tftp_step Refuse(tftp_session* s) {
    SendError(s, TFTP_ERR_ILLEGAL_OP);
    return End(s, TFTP_RESULT_PROTOCOL);
}

tftp_step RefuseOption(tftp_session* s) {
    SendError(s, TFTP_ERR_OPTIONS);
    return End(s, TFTP_RESULT_BAD_OPTION);
}

// The silence after which a transfer that moves nothing forward ends (T2).
int64_t ProgressBudgetUs(const tftp_session* s) {
    return (int64_t{s->setup.retries} + 1) * s->setup.timeout_ms * 1000;
}

// The transfer moved forward: the retry count and the deadline of T2 start again.
void MovedForward(tftp_session* s, int64_t now_us) {
    s->retry_count = 0;
    s->heard = false;
    s->give_up_at_us = now_us + ProgressBudgetUs(s);
}

// Why a transfer that moved nothing forward gives up, as far as the server's answers show.
int NoProgressResult(const tftp_session* s) {
    const bool zero = s->setup.options.rollover_to == 0;
    if (s->state == TFTP_STATE_UPLOADING) {
        if (s->rollover_echo) {
            return zero ? TFTP_RESULT_ROLLOVER_ONE : TFTP_RESULT_ROLLOVER_ZERO;  // W7
        }
        // T3: the last window went out after the server had acknowledged every window before it,
        // and the server has not said a word since; one that lacked a block of the last window
        // would have asked for it when the window went again.
        const bool last_window_out =
            s->acked + 1 == s->block_count || (s->acked > 0 && s->sent == s->block_count);
        if (last_window_out && !s->heard) {
            return TFTP_RESULT_LAST_BLOCK_UNCONFIRMED;
        }
        // T4: W7 stops the window at the block after 65535, so "sent beyond the last ACK" is
        // that block alone. Only the first such block: a server that acknowledged it numbers
        // blocks as this side does.
        if (!s->heard && s->sent > s->acked && s->acked == kLastBeforeTheNumberingsPart) {
            return zero ? TFTP_RESULT_SILENT_ROLLOVER_ONE : TFTP_RESULT_SILENT_ROLLOVER_ZERO;
        }
    }
    if (s->state == TFTP_STATE_DOWNLOADING && s->rollover_mismatch) {
        return TFTP_RESULT_ROLLOVER_ONE;  // D4
    }
    return TFTP_RESULT_TIMEOUT;
}

tftp_step GiveUp(tftp_session* s) {
    return End(s, NoProgressResult(s));
}

// Blocks behind the last progress: acknowledged in an upload, received in order in a download.
uint64_t BlocksDone(const tftp_session* s) {
    return s->setup.direction == TFTP_RRQ ? s->received : s->acked;
}

// Bytes behind the last progress: a download's are those written, an upload's those the server
// acknowledged.
uint64_t BytesMoved(const tftp_session* s) {
    if (s->setup.direction == TFTP_RRQ) {
        return s->write_offset;
    }
    const uint64_t acked = uint64_t{s->block_size} * s->acked;
    return acked < s->setup.file_size ? acked : s->setup.file_size;
}

void ReportProgress(const tftp_session* s) {
    g_progress_size = s->transfer_size;
    g_progress_bytes = BytesMoved(s);
    if (s->setup.callback == nullptr) {
        return;
    }
    int percent = -1;
    if (s->block_count != 0) {
        const uint64_t done = BlocksDone(s);
        percent = done >= s->block_count ? 100 : static_cast<int>(done * 100 / s->block_count);
    }
    s->setup.callback(TFTP_EVENT_PROGRESS, percent, nullptr, s->setup.user);
}

tftp_step SendRequest(tftp_session* s) {
    const int len = BuildRequest(s);
    if (len < 0) {
        // Only a remote name too long for a packet gets here; no server could be asked for it.
        return End(s, TFTP_RESULT_NAME_TOO_LONG);
    }
    Transmit(s, len);
    return TFTP_STEP_NEW_WAIT;
}

// ---- upload ----

// The last block the flight may reach (W1, W7).
uint64_t FlightEnd(const tftp_session* s) {
    const uint64_t flight = s->window_size < kMostInFlight ? s->window_size : kMostInFlight;
    uint64_t end = s->acked + flight;
    const uint64_t after_65535 = tftp_block_after_65535(s->acked, s->setup.options.rollover_to);
    end = end < after_65535 ? end : after_65535;
    return end < s->block_count ? end : s->block_count;
}

// Sends DATA of the block at index. A block that comes out of the file shorter or longer than
// the size measured at the start means the file changed under us (truncated, replaced, or a read
// error); a short block would tell the device that the image ends here, so nothing is sent and
// the server is told to give up instead.
bool SendBlock(tftp_session* s, uint64_t index) {
    const uint64_t offset = uint64_t{s->block_size} * (index - 1);
    const uint64_t size = s->setup.file_size;
    const uint64_t left = offset >= size ? 0 : size - offset;
    const int expected = static_cast<int>(left < s->block_size ? left : s->block_size);
    const uint16_t wire = tftp_wire_block(index, s->setup.options.rollover_to);
    const int len = tftp_build_data(s->setup.file, s->block_size, wire, index - wire);
    if (len - 4 != expected) {
        SendError(s, TFTP_ERR_UNDEFINED);
        return false;
    }
    Transmit(s, len);
    return true;
}

// Sends the blocks from `from` to `last`: again those already sent, for the first time the rest.
tftp_step SendBlocks(tftp_session* s, uint64_t from, uint64_t last, int64_t now_us) {
    for (uint64_t index = from; index <= last; ++index) {
        if (!SendBlock(s, index)) {
            return End(s, TFTP_RESULT_LOCAL_READ_FAILED);
        }
        const bool first = index > s->sent;
        g_block_sent_us[index & 0xFFFF] = first ? now_us : kSentAgain;
        if (first) {
            g_block_first_sent_us[index & 0xFFFF] = now_us;
            s->sent = index;
        }
    }
    return TFTP_STEP_NEW_WAIT;
}

void EnterPhase(tftp_session* s, tftp_window_phase phase, int64_t deadline_us) {
    s->phase = phase;
    s->phase_deadline_us = deadline_us;
}

int64_t RoundTripLater(const tftp_session* s, int64_t now_us) {
    return now_us + tftp_timer_round_trip_wait_us(&s->timer);
}

// Sends the blocks of the flight whose time has come (P1). Once the last is out, the flight's
// own phase starts: a round trip later the probe (W5) or the window again (W4).
tftp_step SendDue(tftp_session* s, int64_t now_us) {
    if (s->pace_next != 0 && !s->paced) {
        // Unpaced (one block at a time, or a caller's choice): the whole flight at once.
        if (SendBlocks(s, s->pace_next, s->pace_last, now_us) == TFTP_STEP_END) {
            return TFTP_STEP_END;
        }
        s->pace_next = s->pace_last + 1;
    }
    bool sent = false;
    while (s->pace_next != 0 && s->pace_next <= s->pace_last) {
        if (!tftp_pacer_may_send(&s->pacer, now_us)) {
            EnterPhase(s, TFTP_PHASE_PACING, tftp_pacer_next_send_us(&s->pacer));
            return sent ? TFTP_STEP_NEW_WAIT : TFTP_STEP_KEEP_WAITING;
        }
        // P9: on a path that reorders blocks, one copy or another comes after the block before.
        for (int copy = 0; copy < s->pacer.copies; ++copy) {
            if (SendBlocks(s, s->pace_next, s->pace_next, now_us) == TFTP_STEP_END) {
                return TFTP_STEP_END;
            }
        }
        tftp_pacer_sent(&s->pacer, now_us);
        ++s->pace_next;
        sent = true;
    }
    s->pace_next = 0;
    EnterPhase(s, s->after_flight, s->window_size > 1 ? RoundTripLater(s, now_us) : -1);
    return TFTP_STEP_NEW_WAIT;
}

// Sends the blocks from `from` to `last` as the pace allows, then enters phase `then`.
tftp_step SendFlight(tftp_session* s, uint64_t from, uint64_t last, tftp_window_phase then,
                     int64_t now_us) {
    s->pace_next = from;
    s->pace_last = last;
    s->after_flight = then;
    // The step that started the flight moved the transfer on, whether or not a block went yet.
    const tftp_step step = SendDue(s, now_us);
    return step == TFTP_STEP_END ? step : TFTP_STEP_NEW_WAIT;
}

// Sends the flight from `from` to its end (W2): the ACK at the end of the window is awaited, and
// with a window the probe follows a round trip after its last block (W5).
tftp_step SendWholeFlight(tftp_session* s, uint64_t from, int64_t now_us) {
    return SendFlight(s, from, FlightEnd(s), TFTP_PHASE_WINDOW_OUT, now_us);
}

// Sends the flight again from the block after the highest acknowledged one.
tftp_step GoBack(tftp_session* s, int64_t now_us) {
    if (s->gap_after == s->acked && s->gap_resent_us < 0) {
        s->gap_resent_us = now_us;
    }
    s->resent_through = s->sent;
    return SendWholeFlight(s, s->acked + 1, now_us);
}

// The server took the request: the first blocks go out.
tftp_step StartUpload(tftp_session* s, int64_t now_us) {
    s->state = TFTP_STATE_UPLOADING;
    MovedForward(s, now_us);
    tftp_timer_answered(&s->timer, now_us);
    // The block count comes from the file itself, not from the server's echo of "tsize": a
    // smaller echo must not end the upload early with success (T1).
    s->transfer_size = static_cast<int64_t>(s->setup.file_size);
    s->block_count = s->setup.file_size / s->block_size + 1;
    s->paced = s->window_size > 1 && s->setup.pace_windows;  // P1
    tftp_pacer_init(&s->pacer, s->block_size, s->window_size, tftp_timer_round_trip_us(&s->timer),
                    now_us);
    return SendWholeFlight(s, 1, now_us);
}

// Whether an ACK of block index, which the server numbered wire, came when the block after
// 65535 had gone out: a server that numbers that block otherwise takes it for a stray and
// acknowledges 65535 again (W7).
bool EchoesBlock65535(const tftp_session* s, uint16_t wire, uint64_t index) {
    return wire == 0xFFFF && s->sent > index;
}

// An ACK of a block before the last one sent (W3, W4).
tftp_step AfterEarlyAck(tftp_session* s, int64_t now_us) {
    if (s->acked == s->resent_through) {
        return SendFlight(s, s->sent + 1, FlightEnd(s), TFTP_PHASE_RESENT, now_us);
    }
    s->gap_after = s->acked;
    s->gap_resent_us = -1;
    // A paced flight's ACK comes a few blocks' time after the block it answers, not at once.
    const int64_t interval = s->paced ? 2 * tftp_pacer_interval_us(&s->pacer) : 0;
    EnterPhase(s, TFTP_PHASE_GAP_SUSPECTED,
               now_us + (interval > kGapWaitUs ? interval : kGapWaitUs));
    return TFTP_STEP_NEW_WAIT;
}

// Whether an ACK of block index, before the last sent, answers a copy of it in a paced flight
// rather than a gap after it (P6): no block after the next one has been out long enough to draw
// a gap's report.
bool AnswersACopy(const tftp_session* s, uint64_t index, int64_t now_us) {
    if (!s->paced || index + 2 > s->sent) {
        return false;
    }
    return !tftp_pacer_may_be_gap(&s->pacer, g_block_first_sent_us[(index + 2) & 0xFFFF], now_us);
}

// P9: an ACK of block index, before the last block sent, on a path that reorders blocks. The
// server had every block up to index and then one from further on, which it threw away: the
// flight starts again after index, unless it started again from no later block less than a
// round trip ago, after what the server had seen then.
tftp_step OnReorderedAck(tftp_session* s, uint64_t index, int64_t now_us) {
    const int64_t least =
        s->pacer.min_block_rtt_us > 0 ? s->pacer.min_block_rtt_us : s->pacer.min_rtt_us;
    const bool covered =
        s->restart_from != 0 && s->restart_from <= index + 1 && now_us - s->restart_us < least;
    if (!covered) {
        s->restart_from = index + 1;
        s->restart_us = now_us;
        s->resent_through = s->sent;
        return SendWholeFlight(s, index + 1, now_us);
    }
    if (s->pace_next != 0) {
        // The flight under way covers the report; it skips what the server has and reaches the
        // end of the window counted from its ACK.
        s->pace_next = s->pace_next > index ? s->pace_next : index + 1;
        s->pace_last = FlightEnd(s);
        return TFTP_STEP_NEW_WAIT;
    }
    if (s->sent < FlightEnd(s)) {
        return SendWholeFlight(s, s->sent + 1, now_us);
    }
    return TFTP_STEP_KEEP_WAITING;
}

tftp_step OnUploadAck(tftp_session* s, int len, int64_t now_us) {
    if (len < 4) {
        return TFTP_STEP_KEEP_WAITING;
    }
    const uint16_t wire = tftp_get_u16(tftp_packet + 2);
    const uint64_t index = tftp_index_of_wire(wire, s->acked, s->setup.options.rollover_to);
    if (index == s->acked) {
        // Acknowledges nothing new: a copy, a late one, or a server asking again for the block
        // after the last it acknowledged. It draws no block (W2), unless it answers the probe:
        // then the server missed the window's first block (W5).
        s->rollover_echo = s->rollover_echo || EchoesBlock65535(s, wire, index);
        if (s->phase == TFTP_PHASE_PROBED) {
            return GoBack(s, now_us);  // W5: the probe's answer
        }
        if (s->pacer.reorders && index < s->sent) {
            return OnReorderedAck(s, index, now_us);
        }
        // W3: the same ACK again says the server still lacks the block after it. Twice more
        // within one gap shows a server that answers every block after a gap; once more may be
        // the answer to a copy.
        ++s->same_acks;
        s->repeats_after_gap = s->repeats_after_gap || s->same_acks >= 2;
        if (s->paced && s->phase == TFTP_PHASE_GAP_SUSPECTED) {
            return GoBack(s, now_us);
        }
        return TFTP_STEP_KEEP_WAITING;
    }
    if (index > s->sent) {
        return TFTP_STEP_KEEP_WAITING;  // names no block of the flight: older than it
    }
    const uint64_t first = s->acked + 1;
    s->same_acks = 0;
    if (s->paced && s->gap_after != 0 && index > s->gap_after) {
        // P8: the server had blocks after the suspected gap, or it had not.
        const bool copy = s->gap_resent_us < 0 || index == s->resent_through;
        ++(copy ? s->copies_proved : s->gaps_proved);
        // P7: the block after the gap came late, by itself, if the server had it before the
        // window could have gone again for it and reported the next gap at once, and that gap
        // proves real; a copy's ACK is followed so by the next block's copy.
        const int64_t least = s->pacer.min_block_rtt_us;
        const bool by_itself = s->gap_resent_us < 0 || now_us - s->gap_resent_us < least;
        if (s->came_late && !copy) {
            ++s->reorders_seen;
        }
        s->came_late = by_itself && index < s->sent && index <= s->gap_after + kReportedAtOnce;
        s->gap_after = 0;
        // A path that duplicates blocks and loses others now and then shows the same; one
        // that reorders them, for most of its copies' ACKs.
        if (s->reorders_seen >= kReordersToTell && 2 * s->reorders_seen > s->copies_proved) {
            tftp_pacer_reordered(&s->pacer);
        }
    }
    // P2: an ACK drawn by a probe or a time-out times nothing of the path.
    const bool timely = s->retry_count == 0 && s->phase != TFTP_PHASE_PROBED;
    s->rollover_echo = EchoesBlock65535(s, wire, index);
    s->acked = index;
    MovedForward(s, now_us);
    tftp_timer_answered_packet(&s->timer, g_block_sent_us[index & 0xFFFF], now_us);
    if (s->paced && timely) {
        tftp_pacer_acked(&s->pacer, index - first + 1, g_block_sent_us[first & 0xFFFF],
                         g_block_sent_us[index & 0xFFFF], now_us, index < s->sent);
    }
    ReportProgress(s);
    if (s->acked >= s->block_count) {
        return End(s, TFTP_OK);  // T1: the server acknowledged the last block
    }
    if (s->acked < s->sent && s->pacer.reorders) {
        return OnReorderedAck(s, index, now_us);
    }
    if (s->acked < s->sent) {
        if (AnswersACopy(s, index, now_us)) {
            // P6: the flight goes on as it was, and the blocks that now fit join it: the server
            // counts its window from the ACK it sent.
            if (s->pace_next != 0) {
                s->pace_last = FlightEnd(s);
                return TFTP_STEP_NEW_WAIT;
            }
            if (s->sent < FlightEnd(s)) {
                return SendWholeFlight(s, s->sent + 1, now_us);
            }
            return TFTP_STEP_NEW_WAIT;
        }
        return AfterEarlyAck(s, now_us);
    }
    return SendWholeFlight(s, s->sent + 1, now_us);
}

// P8: on this path, more suspected gaps proved copies than gaps.
bool CopiesPrevail(const tftp_session* s) {
    return s->copies_proved >= 2 && s->copies_proved > s->gaps_proved;
}

// The window phase's own step at its deadline.
tftp_step OnPhaseDeadline(tftp_session* s, int64_t now_us) {
    switch (s->phase) {
        case TFTP_PHASE_PACING:
            return SendDue(s, now_us);
        case TFTP_PHASE_WINDOW_OUT:
            // W5: the wait for an answer goes on as it was.
            if (!SendBlock(s, s->sent)) {
                return End(s, TFTP_RESULT_LOCAL_READ_FAILED);
            }
            g_block_sent_us[s->sent & 0xFFFF] = kSentAgain;
            EnterPhase(s, TFTP_PHASE_PROBED, -1);
            return TFTP_STEP_KEEP_WAITING;
        case TFTP_PHASE_GAP_SUSPECTED:
            // W3: no later ACK came, nor the same again.
            // Only blocks beyond the next one make a copy's ACK and a gap's alike; with the next
            // one alone out, the ACK is the end of the server's window, before a block it lost.
            if (s->paced && (s->repeats_after_gap || CopiesPrevail(s)) && s->acked + 2 <= s->sent) {
                if (s->sent < FlightEnd(s)) {
                    return SendWholeFlight(s, s->sent + 1, now_us);
                }
                EnterPhase(s, TFTP_PHASE_WINDOW_OUT, RoundTripLater(s, now_us));
                return TFTP_STEP_KEEP_WAITING;
            }
            return GoBack(s, now_us);
        case TFTP_PHASE_RESENT:  // W4: the window's ACK did not come
            return GoBack(s, now_us);
        case TFTP_PHASE_PROBED:
        default:
            s->phase_deadline_us = -1;
            return TFTP_STEP_KEEP_WAITING;
    }
}

// W6: the window again, after an unanswered probe preceded by the blocks after the window.
tftp_step ResendWindow(tftp_session* s, int64_t now_us) {
    const uint64_t window_end = FlightEnd(s);
    if (s->phase == TFTP_PHASE_PROBED && s->sent >= window_end &&
        s->window_size + kBeyond < kMostInFlight) {
        // The blocks beyond stay within the flight's limits (W1, W7), as the window does.
        const uint64_t after_65535 = tftp_block_after_65535(s->acked, s->setup.options.rollover_to);
        uint64_t last = window_end + kBeyond;
        last = last < s->block_count ? last : s->block_count;
        last = last < s->sent + 1 ? last : s->sent + 1;
        last = last < after_65535 ? last : after_65535;
        if (SendBlocks(s, window_end + 1, last, now_us) == TFTP_STEP_END) {
            return TFTP_STEP_END;
        }
    }
    return GoBack(s, now_us);
}

// ---- download ----

void SendAck(tftp_session* s, uint64_t index, int64_t now_us) {
    Transmit(s, tftp_build_ack(tftp_wire_block(index, s->setup.options.rollover_to)));
    s->since_ack = 0;
    s->acked_at_us = now_us;
}

tftp_step OnOptionAck(tftp_session* s, int len, int64_t now_us) {
    const tftp_option_values v = tftp_read_options(tftp_packet, len, 0);
    if (v.has_block_size) {
        // A server may only lower the block size we asked for, and not below 8 (RFC 2348); any
        // other value is judged whole, before it could wrap into a plausible 16-bit number.
        if (v.block_size < TFTP_SMALLEST_BLOCK_SIZE || v.block_size > s->setup.options.block_size) {
            return RefuseOption(s);
        }
        s->block_size = static_cast<uint16_t>(v.block_size);
    }
    if (v.has_window_size) {
        // A server may lower the window, not raise it (RFC 7440), and a window of 0 moves nothing.
        if (v.window_size < 1 || v.window_size > s->setup.options.window_size) {
            return RefuseOption(s);
        }
        s->window_size = static_cast<uint16_t>(v.window_size);
    }
    if (v.has_window) {
        s->window = tftp_window_of(v.window);
    }
    if (s->setup.direction == TFTP_WRQ) {
        return StartUpload(s, now_us);
    }
    // Stays -1 when the server leaves "tsize" out.
    if (v.has_transfer_size && v.transfer_size >= 0) {
        s->transfer_size = v.transfer_size;
        s->block_count = static_cast<uint64_t>(v.transfer_size) / s->block_size + 1;
    }
    s->state = TFTP_STATE_DOWNLOADING;
    MovedForward(s, now_us);
    tftp_timer_answered(&s->timer, now_us);
    SendAck(s, 0, now_us);
    return TFTP_STEP_NEW_WAIT;
}

// Writes the block at index, the one after the last received in order. False: the file could not
// be written, and the server has been told.
bool WriteBlock(tftp_session* s, uint64_t index, int payload) {
    if (payload == 0) {
        return true;
    }
    const uint64_t offset = uint64_t{s->block_size} * (index - 1);
    if ((offset != s->write_offset && !platform_fseek64(s->setup.file, offset)) ||
        std::fwrite(tftp_packet + 4, 1, static_cast<size_t>(payload), s->setup.file) !=
            static_cast<size_t>(payload)) {
        SendError(s, TFTP_ERR_DISK_FULL);
        return false;
    }
    s->write_offset = offset + static_cast<uint64_t>(payload);
    return true;
}

// Whether a copy of the last block we acknowledged, arriving at now_us, came from a link that
// duplicates packets rather than from a server that missed our ACK (D3).
bool CopyFromTheLink(const tftp_session* s, int64_t now_us) {
    const int64_t round_trip_us = tftp_timer_round_trip_us(&s->timer);
    return s->window_size > 1 && round_trip_us >= 0 && now_us - s->acked_at_us < round_trip_us;
}

// The last block came: the file must be whole and on the disk before the last ACK tells the
// server that all went well (D1, D5).
tftp_step FinishDownload(tftp_session* s, int64_t now_us) {
    if (s->transfer_size >= 0 && s->write_offset != static_cast<uint64_t>(s->transfer_size)) {
        SendError(s, TFTP_ERR_UNDEFINED);
        ReportProgress(s);
        return End(s, TFTP_RESULT_SIZE_MISMATCH);
    }
    if (std::fflush(s->setup.file) != 0) {
        SendError(s, TFTP_ERR_DISK_FULL);
        return End(s, TFTP_RESULT_LOCAL_WRITE_FAILED);
    }
    tftp_timer_answered(&s->timer, now_us);
    SendAck(s, s->received, now_us);
    ReportProgress(s);
    return End(s, TFTP_OK);
}

tftp_step OnData(tftp_session* s, int len, int64_t now_us) {
    if (len < 4) {
        return TFTP_STEP_KEEP_WAITING;
    }
    const uint16_t wire = tftp_get_u16(tftp_packet + 2);
    const int payload = len - 4;
    const uint16_t rollover_to = s->setup.options.rollover_to;
    if (payload > s->block_size || (wire == 0 && s->received == 0)) {
        return Refuse(s);  // R4
    }
    if (wire == 0 && rollover_to != 0) {
        SendError(s, TFTP_ERR_ILLEGAL_OP);
        return End(s, TFTP_RESULT_ROLLOVER_ZERO);  // D4
    }
    const uint64_t index = tftp_index_of_wire(wire, s->received, rollover_to);
    if (index == s->received) {
        // D3: our ACK of it was lost and the server sent the block (the window's last) again; a
        // copy of a block inside the window asks for nothing.
        if (s->since_ack == 0 && !CopyFromTheLink(s, now_us)) {
            SendAck(s, s->received, now_us);
        }
        return TFTP_STEP_KEEP_WAITING;
    }
    if (index != s->received + 1) {
        // D2. An old duplicate lies a cycle ahead, beyond any window: its bytes are written.
        const uint64_t flight = s->window_size < kMostInFlight ? s->window_size : kMostInFlight;
        if (index - s->received <= flight && !s->gap_acknowledged) {
            SendAck(s, s->received, now_us);
            s->gap_acknowledged = true;
        }
        // D4: where 0 is due after 65535, a 1 is the other numbering's.
        if (rollover_to == 0 && wire == 1 && tftp_wire_block(s->received, 0) == 0xFFFF) {
            s->rollover_mismatch = true;
        }
        return TFTP_STEP_KEEP_WAITING;
    }
    if (!WriteBlock(s, index, payload)) {
        return End(s, TFTP_RESULT_LOCAL_WRITE_FAILED);
    }
    s->state = TFTP_STATE_DOWNLOADING;
    s->received = index;
    s->gap_acknowledged = false;
    s->rollover_mismatch = false;
    ++s->since_ack;
    MovedForward(s, now_us);
    if (payload < s->block_size) {
        return FinishDownload(s, now_us);
    }
    if (s->since_ack >= s->window_size) {
        tftp_timer_answered(&s->timer, now_us);
        SendAck(s, index, now_us);  // D1
    } else {
        tftp_timer_heard(&s->timer, now_us);
    }
    ReportProgress(s);
    return TFTP_STEP_NEW_WAIT;
}

// ---- the dispatcher ----

tftp_step OnServerError(tftp_session* s, int len) {
    if (len < 4) {
        return TFTP_STEP_KEEP_WAITING;
    }
    const int code = static_cast<int16_t>(tftp_get_u16(tftp_packet + 2));
    KeepErrorMessage(len);
    return End(s, code == 0 ? TFTP_RESULT_SERVER_UNDEFINED : code);
}

tftp_step InRequestSent(tftp_session* s, tftp_session_event event, int len, int64_t now_us) {
    const bool upload = s->setup.direction == TFTP_WRQ;
    switch (event) {
        case TFTP_ON_OACK:
            return OnOptionAck(s, len, now_us);
        case TFTP_ON_ACK:
            if (!upload) {
                return Refuse(s);  // R4
            }
            // A server without options takes the request with ACK 0; blocks stay at 512 bytes
            // and one at a time.
            if (len < 4 || tftp_get_u16(tftp_packet + 2) != 0) {
                return TFTP_STEP_KEEP_WAITING;
            }
            return StartUpload(s, now_us);
        case TFTP_ON_DATA:
            // A server without options answers a read request with its first block.
            return upload ? Refuse(s) : OnData(s, len, now_us);
        case TFTP_ON_ERROR:
            return OnServerError(s, len);
        default:
            return Refuse(s);
    }
}

tftp_step InUploading(tftp_session* s, tftp_session_event event, int len, int64_t now_us) {
    switch (event) {
        case TFTP_ON_ACK:
            s->heard = true;  // until the ACK moves the upload forward
            return OnUploadAck(s, len, now_us);
        case TFTP_ON_OACK:
            // A copy of the OACK that started the upload; taking it would restart it midway.
            s->heard = true;
            return TFTP_STEP_KEEP_WAITING;
        case TFTP_ON_ERROR:
            return OnServerError(s, len);
        case TFTP_ON_PHASE_DUE:
            return OnPhaseDeadline(s, now_us);
        case TFTP_ON_RESEND_DUE:
            return ResendWindow(s, now_us);
        default:
            return Refuse(s);  // R4: DATA or anything else in an upload
    }
}

tftp_step InDownloading(tftp_session* s, tftp_session_event event, int len, int64_t now_us) {
    switch (event) {
        case TFTP_ON_DATA:
            return OnData(s, len, now_us);
        case TFTP_ON_OACK:
            // D6: our ACK 0 was lost; once a block has come, it is a late copy.
            if (s->received == 0) {
                SendAck(s, 0, now_us);
            }
            return TFTP_STEP_KEEP_WAITING;
        case TFTP_ON_ERROR:
            return OnServerError(s, len);
        case TFTP_ON_RESEND_DUE:
            // R5: after an OACK the server waits for ACK 0 at its transfer port, where a
            // repeated request would mean nothing.
            SendAck(s, s->received, now_us);
            return TFTP_STEP_NEW_WAIT;
        default:
            return Refuse(s);  // R4: an ACK or anything else in a download
    }
}

tftp_step Dispatch(tftp_session* s, tftp_session_event event, int len, int64_t now_us) {
    switch (s->state) {
        case TFTP_STATE_REQUEST_SENT:
            if (event == TFTP_ON_RESEND_DUE) {
                return SendRequest(s);  // R5
            }
            return InRequestSent(s, event, len, now_us);
        case TFTP_STATE_UPLOADING:
            return InUploading(s, event, len, now_us);
        case TFTP_STATE_DOWNLOADING:
            return InDownloading(s, event, len, now_us);
        case TFTP_STATE_DONE:
        default:
            return TFTP_STEP_END;
    }
}

// A new wait for an answer starts with every step that sent a packet or moved forward.
tftp_step Waited(tftp_session* s, tftp_step step, int64_t now_us) {
    if (step == TFTP_STEP_NEW_WAIT) {
        s->resend_at_us = now_us + int64_t{tftp_timer_wait_ms(&s->timer)} * 1000;
    }
    return step;
}

tftp_session_event EventOf(uint16_t opcode) {
    switch (opcode) {
        case TFTP_DATA:
        case TFTP_ACK:
        case TFTP_ERROR:
        case TFTP_OACK:
            return static_cast<tftp_session_event>(opcode);
        default:
            return TFTP_ON_OTHER_PACKET;
    }
}

// R1: true for a datagram from the peer; a stray gets ERROR 5.
bool FromPeer(tftp_session* s, const tftp_address& from) {
    // The server answers from a port of its own, which identifies the transfer from then on.
    if (s->awaiting_first_reply && tftp_same_host(from, tftp_peer_address(from.family))) {
        s->awaiting_first_reply = false;
        tftp_peer_port = from.port;
    }
    if (!tftp_same_peer(from, tftp_peer_address(from.family))) {
        TransmitTo(s, tftp_build_error(TFTP_ERR_UNKNOWN_TID), from);
        return false;
    }
    return true;
}

}  // namespace

void tftp_forget_last_error() {
    g_has_error_message = false;
    g_error_message[0] = '\0';
}

const char* tftp_last_error_message() {
    return g_has_error_message ? g_error_message : nullptr;
}

int64_t tftp_transfer_size() {
    return g_progress_size;
}

uint64_t tftp_transfer_bytes() {
    return g_progress_bytes;
}

tftp_step tftp_session_start(tftp_session* s, int64_t now_us) {
    const tftp_session_setup setup = s->setup;
    *s = tftp_session{};
    s->setup = setup;
    tftp_forget_last_error();
    tftp_data_forget_position();
    s->acked_at_us = now_us;
    tftp_timer_init(&s->timer, setup.options.retransmit, setup.timeout_ms, setup.retries,
                    TFTP_ADAPTIVE_FLOOR_MS);
    tftp_timer_start(&s->timer, now_us);
    MovedForward(s, now_us);
    if (setup.direction == TFTP_WRQ) {
        s->transfer_size = static_cast<int64_t>(setup.file_size);
        s->block_count = setup.file_size / TFTP_DEFAULT_BLOCK_SIZE + 1;
    } else {
        s->transfer_size = -1;  // until an OACK brings "tsize"
    }
    g_progress_size = s->transfer_size;
    g_progress_bytes = 0;
    return Waited(s, SendRequest(s), now_us);
}

bool tftp_session_request_fits(const tftp_session* s) {
    return BuildRequest(s) >= 0;
}

tftp_step tftp_session_on_oversized(tftp_session* s, const tftp_address& from) {
    FromPeer(s, from);  // R6
    return TFTP_STEP_KEEP_WAITING;
}

tftp_step tftp_session_on_datagram(tftp_session* s, int len, const tftp_address& from,
                                   int64_t now_us) {
    if (!FromPeer(s, from)) {
        return TFTP_STEP_KEEP_WAITING;
    }
    if (len <= 0) {
        return tftp_session_on_timeout(s, now_us);  // R3
    }
    if (len < 2) {
        return TFTP_STEP_KEEP_WAITING;  // too short to carry an opcode
    }
    return Waited(s, Dispatch(s, EventOf(tftp_get_u16(tftp_packet)), len, now_us), now_us);
}

int64_t tftp_session_next_deadline_us(const tftp_session* s) {
    int64_t next = s->resend_at_us < s->give_up_at_us ? s->resend_at_us : s->give_up_at_us;
    if (s->phase_deadline_us >= 0 && s->phase_deadline_us < next) {
        next = s->phase_deadline_us;
    }
    return next;
}

tftp_step tftp_session_on_deadline(tftp_session* s, int64_t now_us) {
    if (s->state == TFTP_STATE_DONE) {
        return TFTP_STEP_END;
    }
    if (now_us >= s->give_up_at_us) {
        return GiveUp(s);  // T2
    }
    if (s->phase_deadline_us >= 0 && now_us >= s->phase_deadline_us &&
        s->phase_deadline_us < s->resend_at_us) {
        return tftp_session_on_phase_deadline(s, now_us);
    }
    if (now_us >= s->resend_at_us) {
        return tftp_session_on_timeout(s, now_us);
    }
    return TFTP_STEP_KEEP_WAITING;
}

tftp_step tftp_session_on_phase_deadline(tftp_session* s, int64_t now_us) {
    if (s->phase_deadline_us < 0) {
        return s->state == TFTP_STATE_DONE ? TFTP_STEP_END : TFTP_STEP_KEEP_WAITING;
    }
    return Waited(s, Dispatch(s, TFTP_ON_PHASE_DUE, 0, now_us), now_us);
}

tftp_step tftp_session_on_timeout(tftp_session* s, int64_t now_us) {
    if (s->state == TFTP_STATE_DONE) {
        return TFTP_STEP_END;
    }
    if (!tftp_timer_expired(&s->timer)) {
        return GiveUp(s);
    }
    ++s->retry_count;
    if (s->setup.callback != nullptr) {
        s->setup.callback(TFTP_EVENT_TIMEOUT, s->retry_count, nullptr, s->setup.user);
    }
    // The next wait runs from the deadline that passed, not from a late wake-up: a silent
    // server gets its retries + 1 packets before T2's deadline however busy the machine is.
    const int64_t due_us = now_us < s->resend_at_us ? now_us : s->resend_at_us;
    return Waited(s, Dispatch(s, TFTP_ON_RESEND_DUE, 0, now_us), due_us);
}
