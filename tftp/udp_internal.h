// What the transfer needs from the socket layer beyond the public udp_recv: telling a datagram
// that did not fit from a time-out, since both are failures to udp_recv.
#pragma once

#include <cstdint>

#include "tftp.h"

enum udp_wait_status { UDP_WAIT_DATAGRAM, UDP_WAIT_OVERSIZED, UDP_WAIT_NOTHING };

struct udp_wait_result {
    udp_wait_status status = UDP_WAIT_NOTHING;
    int len = -1;
    tftp_address from;
};

udp_wait_result udp_wait(tftp_socket sock, void* buf, int size, int32_t timeout_ms);
