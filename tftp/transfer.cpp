// One blocking transfer: wait for a datagram, let the session handle it, until it ends.
#include <chrono>
#include <cstring>

#include "packet_internal.h"
#include "platform.h"
#include "session.h"
#include "tftp.h"
#include "udp_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// A whole window may arrive before the transfer reads the first of it, and what the socket
// cannot hold is lost and costs a repair. The buffer asked for is never below 1 MiB, more than any
// system's default (a smaller one would shrink it), and never above 8 MiB; the system may grant
// less (Linux caps it at rmem_max).
int ReceiveBufferFor(const tftp_session& s) {
    constexpr int64_t kLeast = 1 << 20;
    constexpr int64_t kMost = 8 << 20;
    // Twice the datagrams' bytes: systems count a datagram's bookkeeping against the buffer too.
    const int64_t window = 2 * int64_t{s.asked_window_size} * (s.asked_block_size + 4);
    return static_cast<int>(window < kLeast ? kLeast : window > kMost ? kMost : window);
}

// Read-ahead for the local file: one transfer at a time, so one static buffer serves.
char g_file_buffer[64 * 1024];

tftp_retransmit g_retransmit = TFTP_RETRANSMIT_FIXED;
uint16_t g_window_size = 1;
uint16_t g_block_size = TFTP_MAX_BLOCK_SIZE;
uint16_t g_rollover_to = 1;

// Round trips are measured on the monotonic clock, which no change of the wall clock moves.
int64_t NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// Rounded up, so that a wait begun a few microseconds after its packet went out asks for the
// same time-out as the one before and the socket's setting need not change.
int32_t MillisecondsUntil(int64_t deadline_us, int64_t now_us) {
    const int64_t left = deadline_us - now_us;
    return left <= 0 ? 0 : static_cast<int32_t>((left + 999) / 1000);
}

// The most a datagram of this transfer may hold: a DATA packet of the block size asked for (or of
// 512, which a server that ignores the option uses), its header, and the 16 bytes of room the
// lock-step transfer has always had. Anything longer is no packet of this transfer.
int ReceiveRoom(const tftp_session* s) {
    const int block = s->asked_block_size > TFTP_DEFAULT_BLOCK_SIZE ? s->asked_block_size
                                                                    : TFTP_DEFAULT_BLOCK_SIZE;
    const int room = block + 4 + 16;
    return room < TFTP_PACKET_SIZE ? room : TFTP_PACKET_SIZE;
}

// Waits for datagrams until the session ends, by the rules of tftp.h: only a step forward or a
// resend starts a new wait, as long as the session's timer says. An upload with a window may
// also be waiting to learn whether an ACK showed a gap; that shorter wait comes first.
int Exchange(tftp_session* s) {
    const int room = ReceiveRoom(s);
    int64_t now_us = NowMicroseconds();
    tftp_step step = tftp_session_start(s, now_us);
    int64_t deadline_us = now_us + int64_t{tftp_timer_wait_ms(&s->timer)} * 1000;
    while (step != TFTP_STEP_END) {
        now_us = NowMicroseconds();
        const bool gap_check = s->gap_check_us >= 0;
        const int64_t next_us =
            gap_check && s->gap_check_us < deadline_us ? s->gap_check_us : deadline_us;
        const int32_t left = MillisecondsUntil(next_us, now_us);
        if (left == 0) {
            step = next_us == deadline_us ? tftp_session_on_timeout(s, now_us)
                                          : tftp_session_on_gap_check(s, now_us);
        } else {
            const udp_wait_result r = udp_wait(s->sock, tftp_packet, room, left);
            now_us = NowMicroseconds();
            if (r.status == UDP_WAIT_DATAGRAM) {
                step = tftp_session_on_datagram(s, r.len, r.from, now_us);
            } else if (r.status == UDP_WAIT_OVERSIZED) {
                step = tftp_session_on_oversized(s, r.from);
            } else {
                continue;  // the wait ran out, or woke early: the next turn sees which
            }
        }
        if (step == TFTP_STEP_NEW_WAIT) {
            deadline_us = now_us + int64_t{tftp_timer_wait_ms(&s->timer)} * 1000;
        }
    }
    return s->result;
}

}  // namespace

// The remote name when the caller gives none: what follows the last backslash, else the first
// colon ("C:image.bin"), else the whole path.
const char* tftp_default_remote_name(const char* local_path) {
    const char* backslash = std::strrchr(local_path, '\\');
    if (backslash != nullptr) {
        return backslash + 1;
    }
    const char* colon = std::strchr(local_path, ':');
    return colon != nullptr ? colon + 1 : local_path;
}

namespace {

// Ends a transfer that never sent its request: nothing to report to the callback.
int Refuse(FILE* upload_file, tftp_replacement* download, int result) {
    if (download->slot >= 0) {
        tftp_replace_abandon(download);
    } else if (upload_file != nullptr) {
        std::fclose(upload_file);
    }
    return result;
}

int Transfer(const char* address, const char* local_path, const char* remote_name,
             int16_t direction, const tftp_file_identity* expected, tftp_callback callback,
             int32_t timeout_ms, int16_t retries, void* user) {
    tftp_forget_last_error();
    if (!tftp_net_started) {
        net_startup();
        tftp_net_started = 1;
    }
    tftp_session s;
    s.direction = direction == TFTP_RRQ ? TFTP_RRQ : TFTP_WRQ;
    if (local_path == nullptr) {
        return s.direction == TFTP_RRQ ? TFTP_RESULT_LOCAL_WRITE : TFTP_RESULT_LOCAL_READ;
    }
    s.remote_name = remote_name != nullptr ? remote_name : tftp_default_remote_name(local_path);
    s.retries = retries < 1 ? TFTP_FALLBACK_RETRIES : retries;
    s.callback = callback;
    s.user = user;
    s.timeout_ms = timeout_ms <= 0 ? TFTP_FALLBACK_TIMEOUT_MS : timeout_ms;
    s.retransmit = g_retransmit;
    s.asked_window_size = g_window_size;
    s.asked_block_size = g_block_size;
    s.rollover_to = g_rollover_to;

    // The local side is settled before anything goes out, so that every local failure is known
    // to have sent nothing.
    tftp_replacement download;
    if (s.direction == TFTP_WRQ) {
        tftp_file_identity identity;
        tftp_local_file_status status = TFTP_LOCAL_FILE_OK;
        s.file = tftp_open_local_file(local_path, &identity, &status);
        if (s.file == nullptr) {
            return status == TFTP_LOCAL_FILE_NOT_REGULAR ? TFTP_RESULT_NOT_REGULAR_FILE
                                                         : TFTP_RESULT_LOCAL_READ;
        }
        if (expected != nullptr && !tftp_same_file(identity, *expected)) {
            return Refuse(s.file, &download, TFTP_RESULT_FILE_CHANGED);
        }
        s.file_size = identity.size;
    } else {
        const int result = tftp_replace_begin(local_path, &download);
        if (result != TFTP_OK) {
            return result;
        }
        s.file = download.file;
    }
    if (!tftp_session_request_fits(&s)) {
        return Refuse(s.file, &download, TFTP_RESULT_NAME_TOO_LONG);
    }
    // Resolved before the socket is opened, which must be of the server's family. An address that
    // does not resolve is INADDR_NONE, to which nothing is sent: the transfer times out.
    tftp_address server;
    if (!net_resolve_address(address != nullptr ? address : "", &server)) {
        server = tftp_ipv4_address(0xFFFFFFFFu, 0);
    }
    s.sock = server.family == TFTP_FAMILY_IPV6 ? udp_open_ipv6(0) : udp_open(0);
    if (s.sock == TFTP_BAD_SOCKET) {
        return Refuse(s.file, &download, TFTP_RESULT_SOCKET);
    }
    if (s.asked_window_size > 1) {
        platform_set_recv_buffer(s.sock, ReceiveBufferFor(s));
    }
    if (server.family == TFTP_FAMILY_IPV6) {
        std::memcpy(tftp_peer_ipv6, server.bytes, sizeof tftp_peer_ipv6);
        tftp_peer_scope_id = server.scope_id;
    } else {
        tftp_peer_addr = tftp_ipv4_of(server);
    }
    tftp_peer_port = tftp_server_port;
    std::setvbuf(s.file, g_file_buffer, _IOFBF, sizeof g_file_buffer);

    int result = Exchange(&s);
    if (s.direction == TFTP_RRQ && result == TFTP_OK) {
        result = tftp_replace_commit(&download, local_path);
    } else if (s.direction == TFTP_RRQ) {
        tftp_replace_abandon(&download);
    } else {
        std::fclose(s.file);
    }
    udp_close(s.sock);
    if (callback != nullptr) {
        callback(TFTP_EVENT_END, result, tftp_last_error_message(), user);
    }
    return result;
}

}  // namespace

void tftp_set_retransmit(tftp_retransmit mode) {
    g_retransmit =
        mode == TFTP_RETRANSMIT_ADAPTIVE ? TFTP_RETRANSMIT_ADAPTIVE : TFTP_RETRANSMIT_FIXED;
}

void tftp_set_window_size(uint16_t n) {
    g_window_size = n < 1 ? 1 : n;
}

void tftp_set_block_size(uint16_t n) {
    g_block_size = n < TFTP_SMALLEST_BLOCK_SIZE  ? TFTP_SMALLEST_BLOCK_SIZE
                   : n > TFTP_LARGEST_BLOCK_SIZE ? TFTP_LARGEST_BLOCK_SIZE
                                                 : n;
}

void tftp_set_rollover(uint16_t first_block_after_65535) {
    g_rollover_to = first_block_after_65535 == 0 ? 0 : 1;
}

int tftp_transfer(const char* address, const char* local_path, const char* remote_name,
                  int16_t direction, tftp_callback callback, int32_t timeout_ms, int16_t retries,
                  void* user) {
    return Transfer(address, local_path, remote_name, direction, nullptr, callback, timeout_ms,
                    retries, user);
}

int tftp_put_checked(const char* address, const char* local_path, const char* remote_name,
                     const tftp_file_identity* expected, tftp_callback callback, int32_t timeout_ms,
                     int16_t retries, void* user) {
    return Transfer(address, local_path, remote_name, TFTP_WRQ, expected, callback, timeout_ms,
                    retries, user);
}

int tftp_put(const char* address, const char* local_path, const char* remote_name,
             tftp_callback callback, int32_t timeout_ms, int16_t retries, void* user) {
    return tftp_transfer(address, local_path, remote_name, TFTP_WRQ, callback, timeout_ms, retries,
                         user);
}

int tftp_get(const char* address, const char* local_path, const char* remote_name,
             tftp_callback callback, int32_t timeout_ms, int16_t retries, void* user) {
    return tftp_transfer(address, local_path, remote_name, TFTP_RRQ, callback, timeout_ms, retries,
                         user);
}
