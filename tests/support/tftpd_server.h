// A real TFTP server (tftpd-hpa's in.tftpd) for the test's lifetime, on a free loopback port,
// serving and creating files in a temporary folder. On Linux the test starts its own; a Windows
// test under Wine uses one of the two (IPv4, IPv6) that cmake/wine-gui-run started for its run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Where a server listens: 127.0.0.1 or [::1].
enum class Loopback { kIpv4, kIpv6 };

class TftpdServer {
public:
    // extra_args are added to the server's command line, e.g. {"-r", "blksize"}.
    explicit TftpdServer(std::vector<std::string> extra_args = {}, Loopback on = Loopback::kIpv4);
    explicit TftpdServer(Loopback on) : TftpdServer({}, on) {}
    ~TftpdServer();
    TftpdServer(const TftpdServer&) = delete;
    TftpdServer& operator=(const TftpdServer&) = delete;

    // False when in.tftpd is not installed or did not start.
    bool running() const { return pid_ > 0 || borrowed_; }
    uint16_t port() const { return port_; }
    // The address an operator types for it: "127.0.0.1:PORT" or "[::1]:PORT".
    std::string address() const {
        return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
    }
    const std::filesystem::path& folder() const { return folder_; }

private:
    int pid_ = -1;
    bool borrowed_ = false;  // the server of the run, not ours to stop
    uint16_t port_ = 0;
    bool ipv6_ = false;
    std::filesystem::path folder_;
};

constexpr const char* kTftpdPath = "/usr/sbin/in.tftpd";
