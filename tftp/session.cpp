// What each datagram means in each state of a transfer.
#include "session.h"

#include "packet_internal.h"
#include "platform.h"

namespace {

constexpr uint16_t kRolloverCycle = 65535;  // block numbers run 1..65535, then start at 1 again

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

// Bytes behind the current block: a download's are those written, an upload's those sent (the
// block just sent included, as the percent counts it).
uint64_t BytesMoved(const tftp_session* s) {
    if (s->direction == TFTP_RRQ) {
        return s->write_offset;
    }
    const uint64_t sent = uint64_t{s->block_size} * (s->rollover_base + s->current_block);
    return sent < s->file_size ? sent : s->file_size;
}

void ReportProgress(const tftp_session* s) {
    g_progress_size = s->transfer_size;
    g_progress_bytes = BytesMoved(s);
    if (s->callback == nullptr) {
        return;
    }
    int percent = -1;
    if (s->block_count != 0) {
        const uint64_t done = s->rollover_base + s->current_block;
        // A server's "tsize" may understate a download; the bar stops at full.
        percent = done >= s->block_count ? 100 : static_cast<int>(done * 100 / s->block_count);
    }
    s->callback(TFTP_EVENT_PROGRESS, percent, nullptr, s->user);
}

tftp_step SendRequest(tftp_session* s) {
    const int64_t size = s->direction == TFTP_WRQ ? static_cast<int64_t>(s->file_size) : 0;
    const int len = tftp_build_request(static_cast<uint16_t>(s->direction), s->remote_name,
                                       TFTP_MODE_OCTET, size, TFTP_MAX_BLOCK_SIZE, 1);
    if (len < 0) {
        // Only a remote name too long for a packet gets here; no server could be asked for it.
        return End(s, TFTP_RESULT_NAME_TOO_LONG);
    }
    udp_send(s->sock, tftp_packet, len);
    return TFTP_STEP_NEW_WAIT;
}

// Sends DATA of the current block. A block that comes out of the file shorter or longer than
// the size measured at the start means the file changed under us (truncated, replaced, or a read
// error); a short block would tell the device that the image ends here, so nothing is sent and
// the server is told to give up instead.
tftp_step SendCurrentBlock(tftp_session* s) {
    const uint64_t offset = uint64_t{s->block_size} * (s->rollover_base + s->current_block - 1);
    const uint64_t left = offset >= s->file_size ? 0 : s->file_size - offset;
    const int expected = static_cast<int>(left < s->block_size ? left : s->block_size);
    const int len = tftp_build_data(s->file, s->block_size, s->current_block, s->rollover_base);
    if (len - 4 != expected) {
        tftp_send_error(s->sock, TFTP_ERR_UNDEFINED);
        return End(s, TFTP_RESULT_LOCAL_READ_FAILED);
    }
    udp_send(s->sock, tftp_packet, len);
    return TFTP_STEP_NEW_WAIT;
}

// Sends ERROR 4 to the peer and ends: the server sent something that has no place in this
// transfer. An ERROR ends a transfer for both sides, so the client never sends one and goes on.
tftp_step Refuse(tftp_session* s) {
    tftp_send_error(s->sock, TFTP_ERR_ILLEGAL_OP);
    return End(s, TFTP_RESULT_PROTOCOL);
}

// The awaited answer came: the retry count and the timer start again.
void StepForward(tftp_session* s, int64_t now_us) {
    s->retry_count = 0;
    tftp_timer_answered(&s->timer, now_us);
}

tftp_step OnOptionAck(tftp_session* s, int len, int64_t now_us) {
    // Once the first block has moved, an OACK can only be a duplicate or a late copy; taking it
    // would restart the upload in the middle.
    if (s->current_block != 0) {
        return TFTP_STEP_KEEP_WAITING;
    }
    const tftp_option_values v = tftp_read_options(tftp_packet, len, 0);
    if (v.has_block_size) {
        // A server may only lower the block size we asked for, and not below 8 (RFC 2348); any
        // other value is judged whole, before it could wrap into a plausible 16-bit number.
        if (v.block_size < 8 || v.block_size > TFTP_MAX_BLOCK_SIZE) {
            tftp_send_error(s->sock, TFTP_ERR_OPTIONS);
            return End(s, TFTP_RESULT_BAD_OPTION);
        }
        s->block_size = static_cast<uint16_t>(v.block_size);
    }
    if (v.has_window) {
        s->window = tftp_window_of(v.window);
    }
    // Stays -1 when the server leaves "tsize" out.
    const int64_t transfer_size = v.has_transfer_size ? v.transfer_size : -1;
    StepForward(s, now_us);
    if (s->direction == TFTP_WRQ) {
        // The block count comes from the file itself, not from the server's echo of "tsize":
        // a smaller echo must not end the upload early with success.
        s->transfer_size = static_cast<int64_t>(s->file_size);
        s->block_count = s->file_size / s->block_size + 1;
        s->current_block = 1;
        return SendCurrentBlock(s);
    }
    if (transfer_size >= 0) {
        s->transfer_size = transfer_size;
        s->block_count = static_cast<uint64_t>(transfer_size) / s->block_size + 1;
    }
    s->options_acknowledged = true;
    tftp_send_ack(s->sock, 0);
    return TFTP_STEP_NEW_WAIT;
}

tftp_step OnAck(tftp_session* s, int len, int64_t now_us) {
    if (s->direction != TFTP_WRQ) {
        return Refuse(s);
    }
    if (len < 4) {
        return TFTP_STEP_KEEP_WAITING;
    }
    // Only the acknowledgement of the block just sent moves the upload on. A duplicate or late
    // ACK is not answered (answering it would double every later DATA), and a late ACK 65535
    // after the roll-over must not pass for the acknowledgement of block 1.
    if (tftp_get_u16(tftp_packet + 2) != s->current_block) {
        return TFTP_STEP_KEEP_WAITING;
    }
    StepForward(s, now_us);
    if (s->current_block != 0 && s->rollover_base + s->current_block >= s->block_count) {
        return End(s, TFTP_OK);
    }
    if (s->current_block == kRolloverCycle) {
        s->rollover_base += kRolloverCycle;
    }
    s->current_block = tftp_next_block(s->current_block);
    const tftp_step step = SendCurrentBlock(s);
    if (step == TFTP_STEP_NEW_WAIT) {
        ReportProgress(s);
    }
    return step;
}

tftp_step OnData(tftp_session* s, int len, int64_t now_us) {
    if (s->direction != TFTP_RRQ) {
        return Refuse(s);
    }
    if (len < 4) {
        return TFTP_STEP_KEEP_WAITING;
    }
    const uint16_t block = tftp_get_u16(tftp_packet + 2);
    const int payload = len - 4;
    // Servers that number the block after 65535 as 0 speak another convention than ours; the
    // block would land at a negative offset, so the download stops with a reported failure.
    if (block == 0 || payload > s->block_size) {
        return Refuse(s);
    }
    if (block == s->current_block) {
        // Our ACK was lost and the server sent the block again.
        tftp_send_ack(s->sock, block);
        return TFTP_STEP_KEEP_WAITING;
    }
    if (block != tftp_next_block(s->current_block)) {
        return TFTP_STEP_KEEP_WAITING;  // an old duplicate: its bytes are written already
    }
    // Only block 1 straight after block 65535 is a roll-over; a stray old DATA 1 is not.
    if (block == 1 && s->current_block == kRolloverCycle) {
        s->rollover_base += kRolloverCycle;
    }
    s->current_block = block;
    if (payload > 0) {
        const uint64_t offset = uint64_t{s->block_size} * (s->rollover_base + block - 1);
        if (offset != s->write_offset && !platform_fseek64(s->file, offset)) {
            tftp_send_error(s->sock, TFTP_ERR_DISK_FULL);
            return End(s, TFTP_RESULT_LOCAL_WRITE_FAILED);
        }
        if (std::fwrite(tftp_packet + 4, 1, static_cast<size_t>(payload), s->file) !=
            static_cast<size_t>(payload)) {
            tftp_send_error(s->sock, TFTP_ERR_DISK_FULL);
            return End(s, TFTP_RESULT_LOCAL_WRITE_FAILED);
        }
        s->write_offset = offset + static_cast<uint64_t>(payload);
    }
    StepForward(s, now_us);
    const bool last = payload < s->block_size;
    // The last ACK tells the server that all went well, so the file must be on disk first.
    if (last && std::fflush(s->file) != 0) {
        tftp_send_error(s->sock, TFTP_ERR_DISK_FULL);
        return End(s, TFTP_RESULT_LOCAL_WRITE_FAILED);
    }
    tftp_send_ack(s->sock, block);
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
    s->current_block = 0;
    s->rollover_base = 0;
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

namespace {

// True for a datagram from the peer; a stray gets ERROR 5, as tftp.h tells.
bool FromPeer(tftp_session* s, uint32_t from_addr, uint16_t from_port) {
    // The server answers from a port of its own, which identifies the transfer from then on.
    if (s->awaiting_first_reply && from_addr == tftp_peer_addr) {
        s->awaiting_first_reply = false;
        tftp_peer_port = from_port;
    }
    if (from_addr != tftp_peer_addr || from_port != tftp_peer_port) {
        tftp_send_error_to(s->sock, TFTP_ERR_UNKNOWN_TID, from_addr, from_port);
        return false;
    }
    return true;
}

}  // namespace

tftp_step tftp_session_on_oversized(tftp_session* s, uint32_t from_addr, uint16_t from_port) {
    FromPeer(s, from_addr, from_port);
    return TFTP_STEP_KEEP_WAITING;
}

tftp_step tftp_session_on_datagram(tftp_session* s, int len, uint32_t from_addr, uint16_t from_port,
                                   int64_t now_us) {
    if (!FromPeer(s, from_addr, from_port)) {
        return TFTP_STEP_KEEP_WAITING;
    }
    if (len <= 0) {
        return tftp_session_on_timeout(s);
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

tftp_step tftp_session_on_timeout(tftp_session* s) {
    if (!tftp_timer_expired(&s->timer)) {
        return End(s, TFTP_RESULT_TIMEOUT);
    }
    ++s->retry_count;
    if (s->callback != nullptr) {
        s->callback(TFTP_EVENT_TIMEOUT, s->retry_count, nullptr, s->user);
    }
    if (s->direction == TFTP_WRQ) {
        return s->current_block == 0 ? SendRequest(s) : SendCurrentBlock(s);
    }
    if (s->current_block == 0 && !s->options_acknowledged) {
        return SendRequest(s);
    }
    // After an OACK the server waits for ACK 0 at its transfer port, where a repeated request
    // would mean nothing.
    tftp_send_ack(s->sock, s->current_block);
    return TFTP_STEP_NEW_WAIT;
}
