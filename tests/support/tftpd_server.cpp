/*
 * Starts in.tftpd on a free loopback port over a fresh temporary folder, and on destruction stops
 * it before deleting the folder.
 */
#include "tftpd_server.h"

#include "loopback_server.h"

#include <unistd.h>

namespace fs = std::filesystem;

TftpdServer::TftpdServer(std::vector<std::string> extra_args, Loopback on)
    : ipv6_(on == Loopback::kIpv6) {
    if (access(kTftpdPath, X_OK) != 0) {
        return;
    }
    static int counter = 0;
    folder_ = fs::temp_directory_path() /
              ("vennic-tftpd-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::all);
    // A port found free may be taken before the server binds it, so each attempt picks another;
    // port_ is set first because address() reads it.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
        port_ = FreeLoopbackUdpPort(ipv6_);
        std::vector<std::string> args = {kTftpdPath, "-L", "-a", address(), "-s", folder_.string(),
                                         "-c",       "-p", "-u", "root",    "-B", "1468"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        pid_ = StartLoopbackServer(args, port_, {}, ipv6_);
    }
}

TftpdServer::~TftpdServer() {
    StopLoopbackServer(pid_);
    std::error_code ignored;
    // Still empty if the constructor returned early.
    if (!folder_.empty()) {
        fs::remove_all(folder_, ignored);
    }
}
