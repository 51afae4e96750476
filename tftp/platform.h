// The one place where Windows Sockets and BSD sockets, and the two file APIs, differ.
// Everything else in the module is written against these few functions.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tftp.h"

// Starts Windows Sockets asking for version 1.1; nothing to do elsewhere.
void platform_net_startup();
tftp_socket platform_udp_socket();
bool platform_bind_any(tftp_socket sock, uint16_t port);
void platform_close_socket(tftp_socket sock);
bool platform_set_recv_timeout(tftp_socket sock, int32_t timeout_ms);
// Sends to addr:port (host order); true when the system took the datagram.
bool platform_sendto(tftp_socket sock, const void* data, int len, uint32_t addr, uint16_t port);

enum platform_recv_status { PLATFORM_RECV_OK, PLATFORM_RECV_FAILED, PLATFORM_RECV_OVERSIZED };
// Receives one datagram; on OK and OVERSIZED (the datagram did not fit) the source is filled in.
platform_recv_status platform_recvfrom(tftp_socket sock, void* buf, int size, int* len,
                                       uint32_t* addr, uint16_t* port);

// inet_addr: the address in network order, or INADDR_NONE.
uint32_t platform_inet_addr(const char* text);
// gethostbyname: the index-th IPv4 address in network order; false when there is none.
bool platform_host_address(const char* name, int index, uint32_t* address);

// Opens a file whose name is UTF-8 (through the wide-character API on Windows).
FILE* platform_fopen_utf8(const char* path, const char* mode);
// 64-bit positions, since files may be larger than 2 GiB.
bool platform_fseek64(FILE* file, uint64_t offset);
bool platform_file_size(FILE* file, uint64_t* size);
