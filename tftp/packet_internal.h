// Packet builders that only build (the transfer checks a DATA block before it goes out), and the
// one send that is not addressed to the peer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tftp.h"

// Each returns the packet's length in tftp_packet, or -1 when it cannot be built.
// A request asks for "blksize" when block_size is not the 512 of RFC 1350, and for "windowsize"
// (RFC 7440) when window_size is above 1; "window" is the module's own unused option.
int tftp_build_request(uint16_t opcode, const char* remote_name, int mode, int64_t transfer_size,
                       uint16_t block_size, uint16_t window, uint16_t window_size = 1);
int tftp_build_data(FILE* file, uint16_t block_size, uint16_t block, uint64_t rollover_base);
int tftp_build_ack(uint16_t block);
int tftp_build_error(uint16_t code);

int tftp_send_error_to(tftp_socket sock, uint16_t code, const tftp_address& to);

// Makes the next DATA block seek, as a new file must (a FILE may reuse a closed one's address).
void tftp_data_forget_position();

// The values of an option list as the server wrote them, read as whole numbers before any
// narrowing, so that the transfer can judge them; present says which options were there.
struct tftp_option_values {
    int count = 0;  // recognised options, a repeated one counted each time
    bool has_transfer_size = false;
    bool has_block_size = false;
    bool has_window = false;
    bool has_window_size = false;  // "windowsize" (RFC 7440), not the "window" of our own
    int64_t transfer_size = 0;
    int64_t block_size = 0;
    int64_t window = 0;
    int64_t window_size = 0;
};
tftp_option_values tftp_read_options(const uint8_t* packet, int len, int skip_request_fields);
// One block is in flight at a time, whatever window the server offers; 0 stays 0.
inline uint16_t tftp_window_of(int64_t value) {
    const uint16_t low = static_cast<uint16_t>(value);
    return low > 1 ? 1 : low;
}
