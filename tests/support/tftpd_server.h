// A real TFTP server (tftpd-hpa's in.tftpd) for the test's lifetime, on a free loopback port,
// serving and creating files in a temporary folder. On Linux the test starts its own; a Windows
// test under Wine uses the one that cmake/wine-gui-run started for its run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class TftpdServer {
public:
    // extra_args are added to the server's command line, e.g. {"-r", "blksize"}.
    explicit TftpdServer(std::vector<std::string> extra_args = {});
    ~TftpdServer();
    TftpdServer(const TftpdServer&) = delete;
    TftpdServer& operator=(const TftpdServer&) = delete;

    // False when in.tftpd is not installed or did not start.
    bool running() const { return pid_ > 0 || borrowed_; }
    uint16_t port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    int pid_ = -1;
    bool borrowed_ = false;  // the server of the run, not ours to stop
    uint16_t port_ = 0;
    std::filesystem::path folder_;
};

constexpr const char* kTftpdPath = "/usr/sbin/in.tftpd";
