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
int ReceiveBufferFor(const tftp_session& session) {
    const tftp_session_setup& s = session.setup;
    constexpr int64_t kLeast = 1 << 20;
    constexpr int64_t kMost = 8 << 20;
    // Twice the datagrams' bytes: systems count a datagram's bookkeeping against the buffer too.
    const int64_t window = 2 * int64_t{s.options.window_size} * (s.options.block_size + 4);
    return static_cast<int>(window < kLeast ? kLeast : window > kMost ? kMost : window);
}

// Read-ahead for the local file: one transfer at a time, so one static buffer serves.
char g_file_buffer[64 * 1024];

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

// The most a datagram of this transfer may hold (R6): a DATA packet of the block size asked for
// (or of 512, which a server that ignores the option uses), its header, and 16 bytes of room.
// Anything longer is no packet of this transfer.
int ReceiveRoom(const tftp_session* s) {
    const uint16_t asked = s->setup.options.block_size;
    const int block = asked > TFTP_DEFAULT_BLOCK_SIZE ? asked : TFTP_DEFAULT_BLOCK_SIZE;
    const int room = block + 4 + 16;
    return room < TFTP_PACKET_SIZE ? room : TFTP_PACKET_SIZE;
}

// The datagrams already waiting that are handled before a deadline that has come.
constexpr int kMostWaitingFirst = 64;

// Waits for datagrams until the session ends: each wait lasts until the session's next
// deadline, which only the session moves (R2).
int Exchange(tftp_session* s) {
    const int room = ReceiveRoom(s);
    tftp_step step = tftp_session_start(s, NowMicroseconds());
    int waiting_first = 0;
    while (step != TFTP_STEP_END) {
        const int64_t now_us = NowMicroseconds();
        int32_t left = MillisecondsUntil(tftp_session_next_deadline_us(s), now_us);
        if (left == 0) {
            // Datagrams that arrived before the deadline come first: a loop that wakes late on a
            // busy machine must not take a deadline's step (the window sent again) past the ACK
            // that made it needless. A few at most, so that a flood cannot hold a deadline off.
            if (waiting_first >= kMostWaitingFirst || !platform_datagram_waiting(s->setup.sock)) {
                waiting_first = 0;
                step = tftp_session_on_deadline(s, now_us);
                continue;
            }
            ++waiting_first;
            left = 1;  // the datagram is there: the receive returns at once
        } else {
            waiting_first = 0;
        }
        const udp_wait_result r = udp_wait(s->setup.sock, tftp_packet, room, left);
        if (r.status == UDP_WAIT_DATAGRAM) {
            step = tftp_session_on_datagram(s, r.len, r.from, NowMicroseconds());
        } else if (r.status == UDP_WAIT_OVERSIZED) {
            step = tftp_session_on_oversized(s, r.from);
        }
        // Otherwise the wait ran out, or woke early (R7): the next turn sees which.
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

// The options as a transfer uses them: each value within its allowed range.
tftp_options Normalised(const tftp_options* given) {
    tftp_options o = given != nullptr ? *given : tftp_options{};
    o.retransmit =
        o.retransmit == TFTP_RETRANSMIT_ADAPTIVE ? TFTP_RETRANSMIT_ADAPTIVE : TFTP_RETRANSMIT_FIXED;
    o.window_size = o.window_size < 1 ? 1 : o.window_size;
    o.block_size = o.block_size < TFTP_SMALLEST_BLOCK_SIZE  ? TFTP_SMALLEST_BLOCK_SIZE
                   : o.block_size > TFTP_LARGEST_BLOCK_SIZE ? TFTP_LARGEST_BLOCK_SIZE
                                                            : o.block_size;
    o.rollover_to = o.rollover_to == 0 ? 0 : 1;
    return o;
}

int Transfer(const char* address, const char* local_path, const char* remote_name,
             int16_t direction, const tftp_file_identity* expected, tftp_callback callback,
             int32_t timeout_ms, int16_t retries, void* user, const tftp_options* options) {
    tftp_forget_last_error();
    if (!tftp_net_started) {
        net_startup();
        tftp_net_started = 1;
    }
    tftp_session session;
    tftp_session_setup& s = session.setup;
    s.direction = direction == TFTP_RRQ ? TFTP_RRQ : TFTP_WRQ;
    if (local_path == nullptr) {
        return s.direction == TFTP_RRQ ? TFTP_RESULT_LOCAL_WRITE : TFTP_RESULT_LOCAL_READ;
    }
    s.remote_name = remote_name != nullptr ? remote_name : tftp_default_remote_name(local_path);
    s.retries = retries < 1 ? TFTP_FALLBACK_RETRIES : retries;
    s.callback = callback;
    s.user = user;
    s.timeout_ms = timeout_ms <= 0 ? TFTP_FALLBACK_TIMEOUT_MS : timeout_ms;
    s.options = Normalised(options);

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
    if (!tftp_session_request_fits(&session)) {
        return Refuse(s.file, &download, TFTP_RESULT_NAME_TOO_LONG);
    }
    // Resolved before the socket is opened, which must be of the server's family. An address that
    // does not resolve is INADDR_NONE, to which nothing is sent: the transfer times out.
    tftp_address server;
    if (!net_resolve_address(address != nullptr ? address : "", &server)) {
        server = tftp_ipv4_address(0xFFFFFFFFu, 0);
    }
    s.family = server.family == TFTP_FAMILY_IPV6 ? TFTP_FAMILY_IPV6 : TFTP_FAMILY_IPV4;
    s.sock = s.family == TFTP_FAMILY_IPV6 ? udp_open_ipv6(0) : udp_open(0);
    if (s.sock == TFTP_BAD_SOCKET) {
        return Refuse(s.file, &download, TFTP_RESULT_SOCKET);
    }
    if (s.options.window_size > 1) {
        platform_set_recv_buffer(s.sock, ReceiveBufferFor(session));
    }
    if (s.family == TFTP_FAMILY_IPV6) {
        std::memcpy(tftp_peer_ipv6, server.bytes, sizeof tftp_peer_ipv6);
        tftp_peer_scope_id = server.scope_id;
    } else {
        tftp_peer_addr = tftp_ipv4_of(server);
    }
    tftp_peer_port = tftp_server_port;
    std::setvbuf(s.file, g_file_buffer, _IOFBF, sizeof g_file_buffer);

    int result = Exchange(&session);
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

int tftp_transfer(const char* address, const char* local_path, const char* remote_name,
                  int16_t direction, tftp_callback callback, int32_t timeout_ms, int16_t retries,
                  void* user, const tftp_options* options) {
    return Transfer(address, local_path, remote_name, direction, nullptr, callback, timeout_ms,
                    retries, user, options);
}

int tftp_put_checked(const char* address, const char* local_path, const char* remote_name,
                     const tftp_file_identity* expected, tftp_callback callback, int32_t timeout_ms,
                     int16_t retries, void* user, const tftp_options* options) {
    return Transfer(address, local_path, remote_name, TFTP_WRQ, expected, callback, timeout_ms,
                    retries, user, options);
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
