#include "platform.h"

#ifdef _WIN32
// Windows Sockets 2 before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the sockets headers: the interface functions (if_nametoindex) need their types.
#include <iphlpapi.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>

#include "utf16_text.h"
#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#endif

#include <cstring>

namespace {

// A socket address of either family, as the socket calls take it.
struct SocketAddress {
    sockaddr_storage storage;
    socklen_t length = sizeof storage;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

SocketAddress ToSocketAddress(const tftp_address& a) {
    SocketAddress out;
    std::memset(&out.storage, 0, sizeof out.storage);
    if (a.family == TFTP_FAMILY_IPV6) {
        sockaddr_in6* sa = reinterpret_cast<sockaddr_in6*>(&out.storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(a.port);
        std::memcpy(&sa->sin6_addr, a.bytes, 16);
        sa->sin6_scope_id = a.scope_id;
        out.length = sizeof *sa;
    } else {
        sockaddr_in* sa = reinterpret_cast<sockaddr_in*>(&out.storage);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(a.port);
        std::memcpy(&sa->sin_addr, a.bytes, 4);
        out.length = sizeof *sa;
    }
    return out;
}

tftp_address FromSocketAddress(const SocketAddress& in) {
    tftp_address a;
    if (in.storage.ss_family == AF_INET6) {
        const sockaddr_in6* sa = reinterpret_cast<const sockaddr_in6*>(&in.storage);
        a.family = TFTP_FAMILY_IPV6;
        a.port = ntohs(sa->sin6_port);
        std::memcpy(a.bytes, &sa->sin6_addr, 16);
        a.scope_id = sa->sin6_scope_id;
    } else if (in.storage.ss_family == AF_INET) {
        const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(&in.storage);
        a.family = TFTP_FAMILY_IPV4;
        a.port = ntohs(sa->sin_port);
        std::memcpy(a.bytes, &sa->sin_addr, 4);
    }
    return a;
}

int SystemFamily(uint8_t family) {
    return family == TFTP_FAMILY_IPV6 ? AF_INET6 : AF_INET;
}

uint8_t FamilyOf(int system_family) {
    return system_family == AF_INET6  ? TFTP_FAMILY_IPV6
           : system_family == AF_INET ? TFTP_FAMILY_IPV4
                                      : TFTP_FAMILY_NONE;
}

}  // namespace

#ifdef _WIN32

void platform_net_startup() {
    WSADATA ignored;
    WSAStartup(MAKEWORD(1, 1), &ignored);
}

tftp_socket platform_udp_socket(uint8_t family) {
    SOCKET s = socket(SystemFamily(family), SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        return TFTP_BAD_SOCKET;
    }
    if (family == TFTP_FAMILY_IPV6) {
        DWORD only = 1;  // already so on Windows; said for every version
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
    }
    return static_cast<tftp_socket>(s);
}

void platform_close_socket(tftp_socket sock) {
    closesocket(static_cast<SOCKET>(sock));
}

bool platform_bind_any(tftp_socket sock, uint8_t family, uint16_t port) {
    tftp_address any;
    any.family = family;
    any.port = port;
    const SocketAddress local = ToSocketAddress(any);
    return bind(static_cast<SOCKET>(sock), local.get(), local.length) == 0;
}

uint8_t platform_socket_family(tftp_socket sock) {
    // An unbound socket has no name yet on Windows; its protocol record knows the family.
    WSAPROTOCOL_INFOW info;
    int length = sizeof info;
    if (getsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_PROTOCOL_INFOW,
                   reinterpret_cast<char*>(&info), &length) != 0) {
        return TFTP_FAMILY_NONE;
    }
    return FamilyOf(info.iAddressFamily);
}

bool platform_set_recv_timeout(tftp_socket sock, int32_t timeout_ms) {
    // Windows Sockets takes the receive time-out as a DWORD of milliseconds.
    DWORD value = static_cast<DWORD>(timeout_ms);
    return setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_RCVTIMEO,
                      reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool platform_wait_readable(tftp_socket, int32_t) {
    return true;
}

bool platform_datagram_waiting(tftp_socket sock) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(sock), &readable);
    timeval now = {0, 0};
    return select(0, &readable, nullptr, nullptr, &now) > 0;
}

bool platform_set_recv_buffer(tftp_socket sock, int bytes) {
    return setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_RCVBUF,
                      reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
}

bool platform_sendto(tftp_socket sock, const void* data, int len, const tftp_address& to) {
    const SocketAddress address = ToSocketAddress(to);
    return sendto(static_cast<SOCKET>(sock), static_cast<const char*>(data), len, 0, address.get(),
                  address.length) != SOCKET_ERROR;
}

platform_recv_status platform_recvfrom(tftp_socket sock, void* buf, int size, int* len,
                                       tftp_address* from) {
    SocketAddress source;
    std::memset(&source.storage, 0, sizeof source.storage);
    int n = recvfrom(static_cast<SOCKET>(sock), static_cast<char*>(buf), size, 0, source.get(),
                     &source.length);
    if (n == SOCKET_ERROR) {
        // A datagram larger than the buffer is an error here, not a truncation as elsewhere.
        if (WSAGetLastError() != WSAEMSGSIZE) {
            return PLATFORM_RECV_FAILED;
        }
        *len = size;
        *from = FromSocketAddress(source);
        return PLATFORM_RECV_OVERSIZED;
    }
    *len = n;
    *from = FromSocketAddress(source);
    return PLATFORM_RECV_OK;
}

namespace {

// A path that is not valid UTF-8 names no file: empty.
std::wstring Widen(const char* text) {
    std::wstring wide;
    return WideFromValidUtf8(text, &wide) ? wide : std::wstring();
}

platform_file_status StatusOfLastError() {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PLATFORM_FILE_MISSING
                                                                          : PLATFORM_FILE_FAILED;
}

// A folder, a device (NUL, CON, COM1, also as "C:\x\nul.txt") or a pipe shows in the handle's
// type or attributes, whatever the name looks like.
platform_file_status Examine(HANDLE h, tftp_file_identity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        return PLATFORM_FILE_NOT_REGULAR;
    }
    if (!GetFileInformationByHandle(h, &info)) {
        return PLATFORM_FILE_FAILED;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PLATFORM_FILE_NOT_REGULAR;
    }
    if (identity != nullptr) {
        identity->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        identity->modified =
            static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                 info.ftLastWriteTime.dwLowDateTime);
        identity->volume = info.dwVolumeSerialNumber;
        identity->file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    }
    return PLATFORM_FILE_OK;
}

FILE* StreamOf(HANDLE h, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* file = _fdopen(fd, mode);
    if (file == nullptr) {
        _close(fd);
    }
    return file;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

FILE* platform_open_regular_for_reading(const char* path, tftp_file_identity* identity,
                                        platform_file_status* status) {
    const std::wstring wide = Widen(path);
    if (wide.empty()) {
        *status = PLATFORM_FILE_MISSING;
        return nullptr;
    }
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *status = StatusOfLastError();
        return nullptr;
    }
    *status = Examine(h, identity);
    if (*status != PLATFORM_FILE_OK) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* file = StreamOf(h, _O_RDONLY, "rb");
    if (file == nullptr) {
        *status = PLATFORM_FILE_FAILED;
    }
    return file;
}

platform_file_status platform_examine(const char* path) {
    const std::wstring wide = Widen(path);
    if (wide.empty()) {
        return PLATFORM_FILE_MISSING;
    }
    // No access asked for: only the handle's type and attributes are read.
    HANDLE h = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return StatusOfLastError();
    }
    const platform_file_status status = Examine(h, nullptr);
    CloseHandle(h);
    return status;
}

FILE* platform_create_new(const char* path, const char*, bool* taken) {
    *taken = false;
    const std::wstring wide = Widen(path);
    if (wide.empty()) {
        return nullptr;
    }
    // CREATE_NEW fails on any name in use, a symbolic link or junction included. Sharing delete
    // lets tftp_remove_temporary_files remove the file while it is still open.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    return StreamOf(h, _O_WRONLY, "wb");
}

// A new file takes the permissions of its folder, as it would have anyway.
void platform_widen_like(FILE*, const char*) {}

void platform_prepare_file_modes() {}

bool platform_flush_to_disk(FILE* file) {
    if (std::fflush(file) != 0) {
        return false;
    }
    const intptr_t handle = _get_osfhandle(_fileno(file));
    return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

bool platform_replace(const char* from, const char* to) {
    const std::wstring wide_from = Widen(from);
    const std::wstring wide_to = Widen(to);
    // rename() on Windows refuses a target that exists; this replaces it in one step, and
    // returns only once the move is on the disk.
    return !wide_from.empty() && !wide_to.empty() &&
           MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool platform_remove(const char* path) {
    const std::wstring wide = Widen(path);
    return !wide.empty() && DeleteFileW(wide.c_str()) != 0;
}

void platform_remove_from_handler(const char* path) {
    // A console control handler runs on a thread of its own; the conversion uses the stack only.
    wchar_t wide[4096];
    if (WideFromValidUtf8(path, wide, 4096) && wide[0] != L'\0') {
        DeleteFileW(wide);
    }
}

int platform_process_id() {
    return static_cast<int>(GetCurrentProcessId());
}

bool platform_fseek64(FILE* file, uint64_t offset) {
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

#else

void platform_net_startup() {}

tftp_socket platform_udp_socket(uint8_t family) {
    int s = socket(SystemFamily(family), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) {
        return TFTP_BAD_SOCKET;
    }
    if (family == TFTP_FAMILY_IPV6) {
        // Linux would otherwise take IPv4 datagrams too, as addresses ::ffff:a.b.c.d.
        int only = 1;
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    return static_cast<tftp_socket>(s);
}

void platform_close_socket(tftp_socket sock) {
    close(static_cast<int>(sock));
}

bool platform_bind_any(tftp_socket sock, uint8_t family, uint16_t port) {
    tftp_address any;
    any.family = family;
    any.port = port;
    const SocketAddress local = ToSocketAddress(any);
    return bind(static_cast<int>(sock), local.get(), local.length) == 0;
}

uint8_t platform_socket_family(tftp_socket sock) {
    int domain = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(static_cast<int>(sock), SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) {
        return TFTP_FAMILY_NONE;
    }
    return FamilyOf(domain);
}

bool platform_set_recv_timeout(tftp_socket sock, int32_t timeout_ms) {
    timeval value;
    value.tv_sec = timeout_ms / 1000;
    value.tv_usec = (timeout_ms % 1000) * 1000;
    return setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

bool platform_wait_readable(tftp_socket sock, int32_t timeout_ms) {
    pollfd wait = {static_cast<int>(sock), POLLIN, 0};
    // A failed wait (a signal) reports a datagram, so that the receive and its own time-out
    // decide.
    return poll(&wait, 1, timeout_ms) != 0;
}

bool platform_datagram_waiting(tftp_socket sock) {
    pollfd wait = {static_cast<int>(sock), POLLIN, 0};
    return poll(&wait, 1, 0) > 0;
}

bool platform_set_recv_buffer(tftp_socket sock, int bytes) {
    return setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool platform_sendto(tftp_socket sock, const void* data, int len, const tftp_address& to) {
    const SocketAddress address = ToSocketAddress(to);
    return sendto(static_cast<int>(sock), data, static_cast<size_t>(len), 0, address.get(),
                  address.length) >= 0;
}

platform_recv_status platform_recvfrom(tftp_socket sock, void* buf, int size, int* len,
                                       tftp_address* from) {
    SocketAddress source;
    std::memset(&source.storage, 0, sizeof source.storage);
    // MSG_TRUNC makes the call report the datagram's real length, so an oversized one shows.
    ssize_t n = recvfrom(static_cast<int>(sock), buf, static_cast<size_t>(size), MSG_TRUNC,
                         source.get(), &source.length);
    if (n < 0) {
        return PLATFORM_RECV_FAILED;
    }
    *from = FromSocketAddress(source);
    if (n > size) {
        *len = size;
        return PLATFORM_RECV_OVERSIZED;
    }
    *len = static_cast<int>(n);
    return PLATFORM_RECV_OK;
}

namespace {

platform_file_status StatusOf(const struct stat& info, tftp_file_identity* identity) {
    if (!S_ISREG(info.st_mode)) {
        return PLATFORM_FILE_NOT_REGULAR;
    }
    if (identity != nullptr) {
        identity->size = static_cast<uint64_t>(info.st_size);
        identity->modified =
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        identity->volume = static_cast<uint64_t>(info.st_dev);
        identity->file = static_cast<uint64_t>(info.st_ino);
    }
    return PLATFORM_FILE_OK;
}

platform_file_status StatusOfErrno() {
    return errno == ENOENT || errno == ENOTDIR ? PLATFORM_FILE_MISSING : PLATFORM_FILE_FAILED;
}

}  // namespace

FILE* platform_open_regular_for_reading(const char* path, tftp_file_identity* identity,
                                        platform_file_status* status) {
    // Opened without waiting: a FIFO would otherwise block the open until another process came
    // to its other end. What was opened is examined, not the name.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *status = StatusOfErrno();
        return nullptr;
    }
    struct stat info;
    *status = fstat(fd, &info) != 0 ? PLATFORM_FILE_FAILED : StatusOf(info, identity);
    if (*status == PLATFORM_FILE_OK && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        *status = PLATFORM_FILE_FAILED;
    }
    FILE* file = *status == PLATFORM_FILE_OK ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        close(fd);
        if (*status == PLATFORM_FILE_OK) {
            *status = PLATFORM_FILE_FAILED;
        }
    }
    return file;
}

platform_file_status platform_examine(const char* path) {
    struct stat info;
    return stat(path, &info) != 0 ? StatusOfErrno() : StatusOf(info, nullptr);
}

FILE* platform_create_new(const char* path, const char* like, bool* taken) {
    // O_EXCL fails on any name in use, a symbolic link (even a dangling one) included;
    // O_NOFOLLOW says so twice.
    // Readable by this user alone while it is written: nobody else may open it half-written
    // and keep it open. platform_widen_like gives it its final mode once the data is in.
    (void)like;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    *taken = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

namespace {

int FsyncRetrying(int fd) {
    int result;
    do {
        result = fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

bool platform_flush_to_disk(FILE* file) {
    return std::fflush(file) == 0 && FsyncRetrying(fileno(file)) == 0;
}

namespace {

// The mode a new file gets by default: 0666 less the process's mask, read once (reading the
// mask means setting it).
mode_t DefaultFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(077);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

}  // namespace

void platform_widen_like(FILE* file, const char* like) {
    struct stat info;
    // The permissions only: set-ID and sticky bits belonged to the old content.
    const mode_t mode =
        stat(like, &info) == 0 && S_ISREG(info.st_mode) ? info.st_mode & 0777 : DefaultFileMode();
    fchmod(fileno(file), mode);  // as far as this user may; otherwise it stays this user's
}

void platform_prepare_file_modes() {
    DefaultFileMode();
}

bool platform_replace(const char* from, const char* to) {
    if (std::rename(from, to) != 0) {
        return false;
    }
    // The new name lives in the folder: until the folder is on the disk, a power cut may bring
    // the old file back. The file is in place already, so a folder that cannot be flushed
    // (some file systems refuse) does not undo the replacement.
    const char* slash = std::strrchr(to, '/');
    const std::string folder = slash == nullptr ? "."
                               : slash == to    ? "/"
                                                : std::string(to, static_cast<size_t>(slash - to));
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        FsyncRetrying(fd);
        close(fd);
    }
    return true;
}

bool platform_remove(const char* path) {
    return unlink(path) == 0;
}

void platform_remove_from_handler(const char* path) {
    unlink(path);
}

int platform_process_id() {
    return static_cast<int>(getpid());
}

bool platform_fseek64(FILE* file, uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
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

bool platform_host_ipv6(const char* name, uint8_t bytes[16], uint32_t* scope_id) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    bool ok = false;
    for (const addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
        if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
            const sockaddr_in6* sa = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            std::memcpy(bytes, &sa->sin6_addr, 16);
            *scope_id = sa->sin6_scope_id;
            ok = true;
        }
    }
    freeaddrinfo(found);
    return ok;
}

uint32_t platform_interface_index(const char* name) {
    return if_nametoindex(name);
}
