#include "platform.h"

#ifdef _WIN32
// Windows Sockets 2 before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cstring>

namespace {

sockaddr_in MakeAddress(uint32_t addr, uint16_t port) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    return sa;
}

}  // namespace

#ifdef _WIN32

void platform_net_startup() {
    WSADATA ignored;
    WSAStartup(MAKEWORD(1, 1), &ignored);
}

tftp_socket platform_udp_socket() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    return s == INVALID_SOCKET ? TFTP_BAD_SOCKET : static_cast<tftp_socket>(s);
}

void platform_close_socket(tftp_socket sock) {
    closesocket(static_cast<SOCKET>(sock));
}

bool platform_bind_any(tftp_socket sock, uint16_t port) {
    sockaddr_in local = MakeAddress(INADDR_ANY, port);
    return bind(static_cast<SOCKET>(sock), reinterpret_cast<const sockaddr*>(&local),
                sizeof local) == 0;
}

bool platform_set_recv_timeout(tftp_socket sock, int32_t timeout_ms) {
    // Windows Sockets takes the receive time-out as a DWORD of milliseconds.
    DWORD value = static_cast<DWORD>(timeout_ms);
    return setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_RCVTIMEO,
                      reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool platform_sendto(tftp_socket sock, const void* data, int len, uint32_t addr, uint16_t port) {
    sockaddr_in to = MakeAddress(addr, port);
    return sendto(static_cast<SOCKET>(sock), static_cast<const char*>(data), len, 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to) != SOCKET_ERROR;
}

platform_recv_status platform_recvfrom(tftp_socket sock, void* buf, int size, int* len,
                                       uint32_t* addr, uint16_t* port) {
    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    int from_len = sizeof from;
    int n = recvfrom(static_cast<SOCKET>(sock), static_cast<char*>(buf), size, 0,
                     reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n == SOCKET_ERROR) {
        // A datagram larger than the buffer is an error here, not a truncation as elsewhere.
        if (WSAGetLastError() != WSAEMSGSIZE) {
            return PLATFORM_RECV_FAILED;
        }
        *len = size;
        *addr = ntohl(from.sin_addr.s_addr);
        *port = ntohs(from.sin_port);
        return PLATFORM_RECV_OVERSIZED;
    }
    *len = n;
    *addr = ntohl(from.sin_addr.s_addr);
    *port = ntohs(from.sin_port);
    return PLATFORM_RECV_OK;
}

FILE* platform_fopen_utf8(const char* path, const char* mode) {
    wchar_t wide_path[32768];
    wchar_t wide_mode[8];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide_path, 32768) == 0 ||
        MultiByteToWideChar(CP_UTF8, 0, mode, -1, wide_mode, 8) == 0) {
        return nullptr;
    }
    return _wfopen(wide_path, wide_mode);
}

bool platform_fseek64(FILE* file, uint64_t offset) {
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool platform_file_size(FILE* file, uint64_t* size) {
    if (_fseeki64(file, 0, SEEK_END) != 0) {
        return false;
    }
    __int64 end = _ftelli64(file);
    if (end < 0 || _fseeki64(file, 0, SEEK_SET) != 0) {
        return false;
    }
    *size = static_cast<uint64_t>(end);
    return true;
}

#else

void platform_net_startup() {}

tftp_socket platform_udp_socket() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return s < 0 ? TFTP_BAD_SOCKET : static_cast<tftp_socket>(s);
}

void platform_close_socket(tftp_socket sock) {
    close(static_cast<int>(sock));
}

bool platform_bind_any(tftp_socket sock, uint16_t port) {
    sockaddr_in local = MakeAddress(INADDR_ANY, port);
    return bind(static_cast<int>(sock), reinterpret_cast<const sockaddr*>(&local), sizeof local) ==
           0;
}

bool platform_set_recv_timeout(tftp_socket sock, int32_t timeout_ms) {
    timeval value;
    value.tv_sec = timeout_ms / 1000;
    value.tv_usec = (timeout_ms % 1000) * 1000;
    return setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

bool platform_sendto(tftp_socket sock, const void* data, int len, uint32_t addr, uint16_t port) {
    sockaddr_in to = MakeAddress(addr, port);
    return sendto(static_cast<int>(sock), data, static_cast<size_t>(len), 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
}

platform_recv_status platform_recvfrom(tftp_socket sock, void* buf, int size, int* len,
                                       uint32_t* addr, uint16_t* port) {
    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    socklen_t from_len = sizeof from;
    // MSG_TRUNC makes the call report the datagram's real length, so an oversized one shows.
    ssize_t n = recvfrom(static_cast<int>(sock), buf, static_cast<size_t>(size), MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
        return PLATFORM_RECV_FAILED;
    }
    *addr = ntohl(from.sin_addr.s_addr);
    *port = ntohs(from.sin_port);
    if (n > size) {
        *len = size;
        return PLATFORM_RECV_OVERSIZED;
    }
    *len = static_cast<int>(n);
    return PLATFORM_RECV_OK;
}

// Opened without waiting: a FIFO would otherwise block the open until another process came to
// the other end. An upload reads only regular files, whose size is known before the first block;
// a download writes to a regular file, or to a device such as /dev/null.
FILE* platform_fopen_utf8(const char* path, const char* mode) {
    const bool write = mode[0] == 'w';
    const int fd = write ? open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666)
                         : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info;
    const bool usable =
        fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || (write && S_ISCHR(info.st_mode)));
    if (!usable || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (write && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, write ? "wb" : "rb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

bool platform_fseek64(FILE* file, uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool platform_file_size(FILE* file, uint64_t* size) {
    if (fseeko(file, 0, SEEK_END) != 0) {
        return false;
    }
    off_t end = ftello(file);
    if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) {
        return false;
    }
    *size = static_cast<uint64_t>(end);
    return true;
}

#endif

uint32_t platform_inet_addr(const char* text) {
    return inet_addr(text);
}

bool platform_host_address(const char* name, int index, uint32_t* address) {
    hostent* host = gethostbyname(name);
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4 || index < 0) {
        return false;
    }
    int count = 0;
    while (host->h_addr_list[count] != nullptr) {
        ++count;
    }
    if (index >= count) {
        return false;
    }
    std::memcpy(address, host->h_addr_list[index], 4);
    return true;
}
