// A real TFTP server with RFC 7440 windows (atftpd) for the test's lifetime, on a free loopback
// port, serving and creating files in a temporary folder, its trace of every packet in a log.
// The program is unpacked from Debian's package into a cache, never installed as a service
// (scripts/unpack-atftpd); the build records its path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

class AtftpdServer {
public:
    // extra_args are added to the server's command line, e.g. {"--no-windowsize"}.
    explicit AtftpdServer(std::vector<std::string> extra_args = {});
    ~AtftpdServer();
    AtftpdServer(const AtftpdServer&) = delete;
    AtftpdServer& operator=(const AtftpdServer&) = delete;

    // The program's path, or "" when the build found none.
    static std::string Program();
    // False when there is no atftpd or it did not start.
    bool running() const { return pid_ > 0; }
    uint16_t port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }
    // How many lines of the server's log so far contain every one of texts ("sent ACK").
    int LogLinesWith(std::initializer_list<std::string> texts) const;
    // Waits (a bounded wait) until count lines contain every one of texts; false if they never
    // do. The server logs a packet only after it has gone out or come in.
    bool WaitForLogLines(std::initializer_list<std::string> texts, int count) const;
    std::string Log() const;

private:
    int pid_ = -1;
    uint16_t port_ = 0;
    std::filesystem::path folder_;
    std::filesystem::path log_;
};
