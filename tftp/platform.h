// The one place where Windows Sockets and BSD sockets, and the two file APIs, differ.
// Everything else in the module is written against these few functions.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tftp.h"

// Starts Windows Sockets asking for version 1.1; nothing to do elsewhere.
void platform_net_startup();
// A UDP socket of the family (TFTP_FAMILY_IPV4 or TFTP_FAMILY_IPV6; an IPv6 one takes IPv6 only).
tftp_socket platform_udp_socket(uint8_t family);
// Binds the socket to the family's any-address and port.
bool platform_bind_any(tftp_socket sock, uint8_t family, uint16_t port);
// The family the socket was opened for, TFTP_FAMILY_NONE when the system cannot say.
uint8_t platform_socket_family(tftp_socket sock);
void platform_close_socket(tftp_socket sock);
bool platform_set_recv_timeout(tftp_socket sock, int32_t timeout_ms);
// Waits at most timeout_ms for a datagram to arrive: false when none came. Linux keeps a receive
// time-out only to its clock tick (4 ms and more), too coarse for a window's short waits, so
// it waits here to the millisecond; Windows waits no finer than its receive time-out, which is
// set to the same wait, and answers true at once.
bool platform_wait_readable(tftp_socket sock, int32_t timeout_ms);
// Whether a datagram is waiting to be received now, without waiting for one.
bool platform_datagram_waiting(tftp_socket sock);
// Asks for a receive buffer of bytes; the system may grant less (Linux caps it at rmem_max).
bool platform_set_recv_buffer(tftp_socket sock, int bytes);
// Sends to an address of the socket's family; true when the system took the datagram.
bool platform_sendto(tftp_socket sock, const void* data, int len, const tftp_address& to);

enum platform_recv_status { PLATFORM_RECV_OK, PLATFORM_RECV_FAILED, PLATFORM_RECV_OVERSIZED };
// Receives one datagram; on OK and OVERSIZED (the datagram did not fit) the source is filled in.
platform_recv_status platform_recvfrom(tftp_socket sock, void* buf, int size, int* len,
                                       tftp_address* from);

// inet_addr: the address in network order, or INADDR_NONE.
uint32_t platform_inet_addr(const char* text);
// gethostbyname: the index-th IPv4 address in network order; false when there is none.
bool platform_host_address(const char* name, int index, uint32_t* address);
// getaddrinfo for IPv6 only: the first address of the name, with its scope; false when none.
bool platform_host_ipv6(const char* name, uint8_t bytes[16], uint32_t* scope_id);
// The index of the network interface of that name (if_nametoindex); 0 when there is none.
uint32_t platform_interface_index(const char* name);

// ---- local files, by UTF-8 path (through the wide-character API on Windows) ----
enum platform_file_status {
    PLATFORM_FILE_OK,
    PLATFORM_FILE_MISSING,      // nothing at the path
    PLATFORM_FILE_NOT_REGULAR,  // a folder, a device (NUL, CON, COM1, /dev/null), a pipe
    PLATFORM_FILE_FAILED,       // any other reason it cannot be opened or examined
};
// Opens a regular file for binary reading, without waiting on what a pipe or a device would
// make an open wait for; fills in its identity from what was opened, not from the name.
FILE* platform_open_regular_for_reading(const char* path, tftp_file_identity* identity,
                                        platform_file_status* status);
// What lies at the path now; OK means a regular file.
platform_file_status platform_examine(const char* path);
// Creates a file that did not exist, for binary writing, never through a symbolic link or
// anything else at path; null when it cannot, with *taken set when the name is in use. Where
// permissions are file modes, only this user may open it until platform_widen_like.
FILE* platform_create_new(const char* path, const char* like, bool* taken);
// Once the data is written: where permissions are file modes, the file takes those of the
// file at like, if there is one (a file put in place of another keeps what the old one
// allowed), else the default for a new file.
void platform_widen_like(FILE* file, const char* like);
// Reads what platform_widen_like needs of the process while it has one thread.
void platform_prepare_file_modes();
// Writes the stream's buffer and makes the file's data durable on the disk; false on failure.
bool platform_flush_to_disk(FILE* file);
// Puts from in place of to in one step, replacing a file that is there, and makes the rename
// itself durable (on Linux by flushing the folder).
bool platform_replace(const char* from, const char* to);
bool platform_remove(const char* path);
// As platform_remove, with no heap memory and no lock: callable from a signal handler.
void platform_remove_from_handler(const char* path);
int platform_process_id();
// 64-bit positions, since files may be larger than 2 GiB.
bool platform_fseek64(FILE* file, uint64_t offset);
