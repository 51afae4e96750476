// Under Wine a test cannot start a Linux program of its own; cmake/wine-gui-run starts in.tftpd
// for the run, on 127.0.0.1 and on [::1], and names their ports and folders in the environment.
#include "tftpd_server.h"

#include <cstdlib>
#include <string>

TftpdServer::TftpdServer(std::vector<std::string> extra_args, Loopback on)
    : ipv6_(on == Loopback::kIpv6) {
    const char* port = std::getenv(ipv6_ ? "VENNIC_TFTPD6_PORT" : "VENNIC_TFTPD_PORT");
    const char* folder = std::getenv(ipv6_ ? "VENNIC_TFTPD6_FOLDER" : "VENNIC_TFTPD_FOLDER");
    // The run's server has the usual options only.
    if (!extra_args.empty() || port == nullptr || folder == nullptr) {
        return;
    }
    port_ = static_cast<uint16_t>(std::strtoul(port, nullptr, 10));
    folder_ = std::filesystem::u8path(folder);
    borrowed_ = port_ != 0;
}

TftpdServer::~TftpdServer() = default;
