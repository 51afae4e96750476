// What each datagram means in each state of a transfer.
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

tftp_step End(tftp_session* s, int result) {
    s->result = result;
    return TFTP_STEP_END;
}

// When each block of the flight first went out, by the low 16 bits of its index, for the
// timer; kSentAgain for a block sent more than once, whose ACK measures nothing. The flight is
// shorter than 65536 blocks, so no two blocks in it share a slot.
constexpr int64_t kSentAgain = -1;
int64_t g_block_sent_us[65536];

// How long an upload waits after an ACK that may show a gap for one of a later block: the finest
// wait a transfer has. A server that answers copies sends its next ACK as soon as the next block
// comes, one block's time on the wire later; a longer wait would hold up the repair of every
// real gap, and a link that reorders packets makes many.
constexpr int64_t kGapWaitUs = 1000;

// The blocks that may be in flight (and, in a download, how far beyond a gap a block may lie):
// the agreed window, but at most half a cycle of block numbers, so that a late ACK or DATA from
// before the window, which names a block number a cycle later, can never pass for one inside it.
uint64_t Flight(const tftp_session* s) {
    constexpr uint64_t kMost = 65535 / 2;
    return s->window_size < kMost ? s->window_size : kMost;
}

// Blocks behind the last progress: acknowledged in an upload, received in order in a download.
uint64_t BlocksDone(const tftp_session* s) {
    return s->direction == TFTP_RRQ ? s->received : s->acked;
}

// Bytes behind the last progress: a download's are those written, an upload's those the server
// acknowledged.
uint64_t BytesMoved(const tftp_session* s) {
    if (s->direction == TFTP_RRQ) {
        return s->write_offset;
    }
    const uint64_t acked = uint64_t{s->block_size} * s->acked;
    return acked < s->file_size ? acked : s->file_size;
}

void ReportProgress(const tftp_session* s) {
    g_progress_size = s->transfer_size;
    g_progress_bytes = BytesMoved(s);
    if (s->callback == nullptr) {
        return;
    }
    int percent = -1;
    if (s->block_count != 0) {
        const uint64_t done = BlocksDone(s);
        // A server's "tsize" may understate a download; the bar stops at full.
        percent = done >= s->block_count ? 100 : static_cast<int>(done * 100 / s->block_count);
    }
    s->callback(TFTP_EVENT_PROGRESS, percent, nullptr, s->user);
}

int BuildRequest(const tftp_session* s) {
    const int64_t size = s->direction == TFTP_WRQ ? static_cast<int64_t>(s->file_size) : 0;
    return tftp_build_request(static_cast<uint16_t>(s->direction), s->remote_name, TFTP_MODE_OCTET,
                              size, s->asked_block_size, 1, s->asked_window_size);
}

tftp_step SendRequest(tftp_session* s) {
    const int len = BuildRequest(s);
    if (len < 0) {
        // Only a remote name too long for a packet gets here; no server could be asked for it.
        return End(s, TFTP_RESULT_NAME_TOO_LONG);
    }
    udp_send(s->sock, tftp_packet, len);
    return TFTP_STEP_NEW_WAIT;
}

void SendAck(tftp_session* s, uint64_t index, int64_t now_us) {
    tftp_send_ack(s->sock, tftp_wire_block(index, s->rollover_to));
    s->since_ack = 0;
    s->acked_at_us = now_us;
}

// Sends DATA of the block at index. A block that comes out of the file shorter or longer than
// the size measured at the start means the file changed under us (truncated, replaced, or a read
// error); a short block would tell the device that the image ends here, so nothing is sent and
// the server is told to give up instead.
bool SendBlock(tftp_session* s, uint64_t index) {
    const uint64_t offset = uint64_t{s->block_size} * (index - 1);
    const uint64_t left = offset >= s->file_size ? 0 : s->file_size - offset;
    const int expected = static_cast<int>(left < s->block_size ? left : s->block_size);
    const uint16_t wire = tftp_wire_block(index, s->rollover_to);
    const int len = tftp_build_data(s->file, s->block_size, wire, index - wire);
    if (len - 4 != expected) {
        tftp_send_error(s->sock, TFTP_ERR_UNDEFINED);
        return false;
    }
    udp_send(s->sock, tftp_packet, len);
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
            s->sent = index;
        }
    }
    return TFTP_STEP_NEW_WAIT;
}

// Sends the blocks from `from` to the end of the flight: the window after the highest
// acknowledged block, or the file's end.
tftp_step SendFlight(tftp_session* s, uint64_t from, int64_t now_us) {
    const uint64_t end = s->acked + Flight(s);
    return SendBlocks(s, from, end < s->block_count ? end : s->block_count, now_us);
}

// Sends the blocks from `from` to the end of the flight, all of them due: the ACK at the end of
// the window is awaited. With a window, when it has not come in a round trip, the window's last
// block goes again once (a probe): a server that lost it acknowledges the window on getting it,
// and one whose ACK was lost answers the copy with that ACK again. Either loss then costs a round
// trip rather than the wait for an answer, which the fixed timer keeps at its time-out.
tftp_step SendWholeFlight(tftp_session* s, uint64_t from, int64_t now_us) {
    const tftp_step step = SendFlight(s, from, now_us);
    s->gap_check_us = -1;
    s->probed = false;
    s->probe_due = s->window_size > 1;
    if (s->probe_due) {
        s->gap_check_us = now_us + tftp_timer_round_trip_wait_us(&s->timer);
    }
    return step;
}

// Sends the flight again from the block after the highest acknowledged one.
tftp_step GoBack(tftp_session* s, int64_t now_us) {
    s->resent_through = s->sent;
    return SendWholeFlight(s, s->acked + 1, now_us);
}

// Sends ERROR 4 to the peer and ends: the server sent something that has no place in this
// transfer. An ERROR ends a transfer for both sides, so the client never sends one and goes on.
tftp_step Refuse(tftp_session* s) {
    tftp_send_error(s->sock, TFTP_ERR_ILLEGAL_OP);
    return End(s, TFTP_RESULT_PROTOCOL);
}

tftp_step RefuseOption(tftp_session* s) {
    tftp_send_error(s->sock, TFTP_ERR_OPTIONS);
    return End(s, TFTP_RESULT_BAD_OPTION);
}

// The awaited answer came: the retry count and the timer start again.
void StepForward(tftp_session* s, int64_t now_us) {
    s->retry_count = 0;
    tftp_timer_answered(&s->timer, now_us);
}

// The upload's first blocks go out once the server has taken the request.
tftp_step StartUpload(tftp_session* s, int64_t now_us) {
    s->data_started = true;
    // The block count comes from the file itself, not from the server's echo of "tsize": a
    // smaller echo must not end the upload early with success.
    s->transfer_size = static_cast<int64_t>(s->file_size);
    s->block_count = s->file_size / s->block_size + 1;
    return SendWholeFlight(s, 1, now_us);
}

tftp_step OnOptionAck(tftp_session* s, int len, int64_t now_us) {
    // Once the first block has moved, an OACK can only be a duplicate or a late copy; taking it
    // would restart the transfer in the middle.
    if (s->data_started || s->received != 0) {
        return TFTP_STEP_KEEP_WAITING;
    }
    const tftp_option_values v = tftp_read_options(tftp_packet, len, 0);
    if (v.has_block_size) {
        // A server may only lower the block size we asked for, and not below 8 (RFC 2348); any
        // other value is judged whole, before it could wrap into a plausible 16-bit number.
        if (v.block_size < TFTP_SMALLEST_BLOCK_SIZE || v.block_size > s->asked_block_size) {
            return RefuseOption(s);
        }
        s->block_size = static_cast<uint16_t>(v.block_size);
    }
    if (v.has_window_size) {
        // A server may lower the window, not raise it (RFC 7440), and a window of 0 moves nothing.
        if (v.window_size < 1 || v.window_size > s->asked_window_size) {
            return RefuseOption(s);
        }
        s->window_size = static_cast<uint16_t>(v.window_size);
    }
    if (v.has_window) {
        s->window = tftp_window_of(v.window);
    }
    StepForward(s, now_us);
    if (s->direction == TFTP_WRQ) {
        return StartUpload(s, now_us);
    }
    // Stays -1 when the server leaves "tsize" out.
    if (v.has_transfer_size && v.transfer_size >= 0) {
        s->transfer_size = v.transfer_size;
        s->block_count = static_cast<uint64_t>(v.transfer_size) / s->block_size + 1;
    }
    s->options_acknowledged = true;
    SendAck(s, 0, now_us);
    return TFTP_STEP_NEW_WAIT;
}

// Whether an ACK of block index, which the server numbered wire, came when the block after it
// had gone out, and names block 65535 when the block after it is numbered 1. A server that
// numbers that block 0 takes our block 1 for a stray and acknowledges 65535, or again 65535, to
// ask for its block 0; if the upload then times out right there, the time-out names the likely
// cause. Any later step forward clears it.
bool EchoesBlock65535(const tftp_session* s, uint16_t wire, uint64_t index) {
    return s->rollover_to == 1 && wire == 0xFFFF && s->sent > index;
}

// What an ACK of a block before the last one sent calls for, once taken. The server missed the
// block after it (a gap), or it answers a block that came twice (a duplicating link, or blocks
// we sent again) and has the rest on the way. A server that missed a block ignores every later
// one, and one that answers a copy goes on acknowledging, so an ACK of a later block tells the
// two apart: the flight goes again after the block named only when none has come in a moment.
// Meanwhile nothing goes out that a gap would waste.
//
// An ACK of the last block that had gone out when the flight last went again is most likely the
// server's answer to those copies: it had them all, and the blocks after them are on their way.
// The window goes on, and the flight goes again only when the server's ACK at the end of that
// window has not come in a round trip.
tftp_step AfterEarlyAck(tftp_session* s, int64_t now_us) {
    s->probe_due = false;
    s->probed = false;
    if (s->acked == s->resent_through) {
        s->gap_check_us = now_us + tftp_timer_round_trip_wait_us(&s->timer);
        return SendFlight(s, s->sent + 1, now_us);
    }
    s->gap_check_us = now_us + kGapWaitUs;
    return TFTP_STEP_NEW_WAIT;
}

tftp_step OnAck(tftp_session* s, int len, int64_t now_us) {
    if (s->direction != TFTP_WRQ) {
        return Refuse(s);
    }
    if (len < 4) {
        return TFTP_STEP_KEEP_WAITING;
    }
    const uint16_t wire = tftp_get_u16(tftp_packet + 2);
    if (!s->data_started) {
        // A server without options takes the request with ACK 0; blocks stay at 512 bytes and
        // one at a time.
        if (wire != 0) {
            return TFTP_STEP_KEEP_WAITING;
        }
        StepForward(s, now_us);
        return StartUpload(s, now_us);
    }
    const uint64_t index = tftp_index_of_wire(wire, s->acked, s->rollover_to);
    if (index == s->acked) {
        // Acknowledges nothing new: a copy, a late one, or a server asking again for the block
        // after the last it acknowledged. It draws no block (no Sorcerer's Apprentice), unless
        // it answers the probe: then the server missed the window's first block.
        s->rollover_echo = s->rollover_echo || EchoesBlock65535(s, wire, index);
        if (s->probed) {
            return GoBack(s, now_us);
        }
        return TFTP_STEP_KEEP_WAITING;
    }
    if (index > s->sent) {
        return TFTP_STEP_KEEP_WAITING;  // names no block of the flight: older than it
    }
    s->rollover_echo = EchoesBlock65535(s, wire, index);
    s->acked = index;
    s->retry_count = 0;
    tftp_timer_answered_packet(&s->timer, g_block_sent_us[index & 0xFFFF], now_us);
    ReportProgress(s);
    if (s->acked >= s->block_count) {
        return End(s, TFTP_OK);
    }
    if (s->acked < s->sent) {
        return AfterEarlyAck(s, now_us);
    }
    return SendWholeFlight(s, s->sent + 1, now_us);
}

// Writes the block at index, the one after the last received in order. False: the file could not
// be written, and the server has been told.
bool WriteBlock(tftp_session* s, uint64_t index, int payload) {
    if (payload == 0) {
        return true;
    }
    const uint64_t offset = uint64_t{s->block_size} * (index - 1);
    if ((offset != s->write_offset && !platform_fseek64(s->file, offset)) ||
        std::fwrite(tftp_packet + 4, 1, static_cast<size_t>(payload), s->file) !=
            static_cast<size_t>(payload)) {
        tftp_send_error(s->sock, TFTP_ERR_DISK_FULL);
        return false;
    }
    s->write_offset = offset + static_cast<uint64_t>(payload);
    return true;
}

// Whether a copy of the last block we acknowledged, arriving at now_us, came from a link that
// duplicates packets rather than from a server that missed our ACK: with a window, a server sends
// its blocks again only after its own time-out, never within a round trip of our ACK. An ACK
// for such a copy would make the server send its whole next window again.
bool CopyFromTheLink(const tftp_session* s, int64_t now_us) {
    const int64_t round_trip_us = tftp_timer_round_trip_us(&s->timer);
    return s->window_size > 1 && round_trip_us >= 0 && now_us - s->acked_at_us < round_trip_us;
}

tftp_step OnData(tftp_session* s, int len, int64_t now_us) {
    if (s->direction != TFTP_RRQ) {
        return Refuse(s);
    }
    if (len < 4) {
        return TFTP_STEP_KEEP_WAITING;
    }
    const uint16_t wire = tftp_get_u16(tftp_packet + 2);
    const int payload = len - 4;
    // DATA 0 is a block only after a roll-over to 0. A server that numbers the block after 65535
    // as 0 when we expect 1 speaks another convention; the block would land at a negative offset,
    // so the download stops with a reported failure.
    if ((wire == 0 && (s->rollover_to != 0 || s->received == 0)) || payload > s->block_size) {
        return Refuse(s);
    }
    const uint64_t index = tftp_index_of_wire(wire, s->received, s->rollover_to);
    if (index == s->received) {
        // Our ACK of it was lost and the server sent the block (the window's last) again. A copy
        // of a block inside the window (a duplicating link) asks for nothing: an ACK of it would
        // make the server send the window again from there.
        if (s->since_ack == 0 && !CopyFromTheLink(s, now_us)) {
            SendAck(s, s->received, now_us);
        }
        return TFTP_STEP_KEEP_WAITING;
    }
    if (index != s->received + 1) {
        // A block from beyond a gap is not written; the server hears once where to go on from.
        // An old duplicate lies a cycle ahead, beyond any window: its bytes are written already.
        if (index - s->received <= Flight(s) && !s->gap_acknowledged) {
            SendAck(s, s->received, now_us);
            s->gap_acknowledged = true;
        }
        return TFTP_STEP_KEEP_WAITING;
    }
    if (!WriteBlock(s, index, payload)) {
        return End(s, TFTP_RESULT_LOCAL_WRITE_FAILED);
    }
    s->received = index;
    s->gap_acknowledged = false;
    ++s->since_ack;
    s->retry_count = 0;
    const bool last = payload < s->block_size;
    // The last ACK tells the server that all went well, so the file must be on disk first.
    if (last && std::fflush(s->file) != 0) {
        tftp_send_error(s->sock, TFTP_ERR_DISK_FULL);
        return End(s, TFTP_RESULT_LOCAL_WRITE_FAILED);
    }
    if (last || s->since_ack >= s->window_size) {
        tftp_timer_answered(&s->timer, now_us);
        SendAck(s, index, now_us);
    } else {
        tftp_timer_heard(&s->timer, now_us);
    }
    ReportProgress(s);
    return last ? End(s, TFTP_OK) : TFTP_STEP_NEW_WAIT;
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
    tftp_forget_last_error();
    s->block_size = TFTP_DEFAULT_BLOCK_SIZE;
    s->window = 1;
    s->window_size = 1;
    s->acked = 0;
    s->sent = 0;
    s->data_started = false;
    s->rollover_echo = false;
    s->gap_check_us = -1;
    s->probe_due = false;
    s->probed = false;
    s->resent_through = 0;
    s->received = 0;
    s->since_ack = 0;
    s->acked_at_us = now_us;
    s->gap_acknowledged = false;
    s->retry_count = 0;
    s->awaiting_first_reply = true;
    s->options_acknowledged = false;
    s->write_offset = 0;
    s->result = TFTP_OK;
    tftp_data_forget_position();
    tftp_timer_init(&s->timer, s->retransmit, s->timeout_ms, s->retries, TFTP_ADAPTIVE_FLOOR_MS);
    tftp_timer_start(&s->timer, now_us);
    if (s->direction == TFTP_WRQ) {
        s->transfer_size = static_cast<int64_t>(s->file_size);
        s->block_count = s->file_size / TFTP_DEFAULT_BLOCK_SIZE + 1;
    } else {
        s->transfer_size = -1;  // until an OACK brings "tsize"
        s->block_count = 0;
    }
    g_progress_size = s->transfer_size;
    g_progress_bytes = 0;
    return SendRequest(s);
}

bool tftp_session_request_fits(const tftp_session* s) {
    return BuildRequest(s) >= 0;
}

namespace {

// True for a datagram from the peer; a stray gets ERROR 5, as tftp.h tells.
bool FromPeer(tftp_session* s, const tftp_address& from) {
    // The server answers from a port of its own, which identifies the transfer from then on.
    if (s->awaiting_first_reply && tftp_same_host(from, tftp_peer_address(from.family))) {
        s->awaiting_first_reply = false;
        tftp_peer_port = from.port;
    }
    if (!tftp_same_peer(from, tftp_peer_address(from.family))) {
        tftp_send_error_to(s->sock, TFTP_ERR_UNKNOWN_TID, from);
        return false;
    }
    return true;
}

}  // namespace

tftp_step tftp_session_on_oversized(tftp_session* s, const tftp_address& from) {
    FromPeer(s, from);
    return TFTP_STEP_KEEP_WAITING;
}

tftp_step tftp_session_on_datagram(tftp_session* s, int len, const tftp_address& from,
                                   int64_t now_us) {
    if (!FromPeer(s, from)) {
        return TFTP_STEP_KEEP_WAITING;
    }
    if (len <= 0) {
        return tftp_session_on_timeout(s, now_us);
    }
    if (len < 2) {
        return TFTP_STEP_KEEP_WAITING;  // too short to carry an opcode
    }
    switch (tftp_get_u16(tftp_packet)) {
        case TFTP_OACK:
            return OnOptionAck(s, len, now_us);
        case TFTP_ERROR: {
            if (len < 4) {
                return TFTP_STEP_KEEP_WAITING;
            }
            const int code = static_cast<int16_t>(tftp_get_u16(tftp_packet + 2));
            KeepErrorMessage(len);
            return End(s, code == 0 ? TFTP_RESULT_SERVER_UNDEFINED : code);
        }
        case TFTP_DATA:
            return OnData(s, len, now_us);
        case TFTP_ACK:
            return OnAck(s, len, now_us);
        default:
            return Refuse(s);
    }
}

namespace {

// A server may have every block of the window and answer a copy of one only once, ignoring every
// later copy until a block it lacks comes, and starting its own wait again at each (atftpd
// does). When that one answer is lost, it waits for the block after the window, and the copies
// the upload sends again never reach it. So once a probe has gone unanswered, the resend after
// the wait starts with the blocks after the window, at most kBeyond of them (those sent before
// again, the next for the first time): a server that has the window takes them in order and
// answers the copies that follow with its ACK, and one that lacks part of the window answers
// them as a gap. Any receiver takes a block in order, whatever its window count. Two blocks
// beyond let the server's answer be lost once more without the trap closing again.
constexpr uint64_t kBeyond = 2;

tftp_step ResendAfterTimeout(tftp_session* s, int64_t now_us) {
    const uint64_t window_end = s->acked + Flight(s);
    // The blocks beyond stay within half a cycle of block numbers, as the flight does.
    if (s->probed && s->sent >= window_end && Flight(s) + kBeyond < 65535 / 2) {
        const uint64_t most =
            window_end + kBeyond < s->block_count ? window_end + kBeyond : s->block_count;
        const uint64_t last = most < s->sent + 1 ? most : s->sent + 1;
        if (SendBlocks(s, window_end + 1, last, now_us) == TFTP_STEP_END) {
            return TFTP_STEP_END;
        }
    }
    return GoBack(s, now_us);
}

}  // namespace

tftp_step tftp_session_on_gap_check(tftp_session* s, int64_t now_us) {
    if (s->gap_check_us < 0) {
        return TFTP_STEP_KEEP_WAITING;
    }
    s->gap_check_us = -1;
    if (s->probe_due) {
        // The wait for an answer goes on as it was.
        s->probe_due = false;
        if (!SendBlock(s, s->sent)) {
            return End(s, TFTP_RESULT_LOCAL_READ_FAILED);
        }
        g_block_sent_us[s->sent & 0xFFFF] = kSentAgain;
        s->probed = true;
        return TFTP_STEP_KEEP_WAITING;
    }
    return GoBack(s, now_us);
}

tftp_step tftp_session_on_timeout(tftp_session* s, int64_t now_us) {
    if (!tftp_timer_expired(&s->timer)) {
        return End(s, s->rollover_echo ? TFTP_RESULT_ROLLOVER_ZERO : TFTP_RESULT_TIMEOUT);
    }
    ++s->retry_count;
    if (s->callback != nullptr) {
        s->callback(TFTP_EVENT_TIMEOUT, s->retry_count, nullptr, s->user);
    }
    if (s->direction == TFTP_WRQ) {
        return s->data_started ? ResendAfterTimeout(s, now_us) : SendRequest(s);
    }
    if (s->received == 0 && !s->options_acknowledged) {
        return SendRequest(s);
    }
    // After an OACK the server waits for ACK 0 at its transfer port, where a repeated request
    // would mean nothing.
    SendAck(s, s->received, now_us);
    return TFTP_STEP_NEW_WAIT;
}
