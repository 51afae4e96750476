#include "tftpd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A UDP port that was free a moment ago; the server binds it right after.
uint16_t FreeUdpPort() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

bool PortTaken(uint16_t port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    close(s);
    return taken;
}

}  // namespace

TftpdServer::TftpdServer(std::vector<std::string> extra_args) {
    if (access(kTftpdPath, X_OK) != 0) {
        return;
    }
    static int counter = 0;
    folder_ = fs::temp_directory_path() /
              ("vennic-tftpd-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::all);
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
        port_ = FreeUdpPort();
        std::vector<std::string> args = {kTftpdPath, "-L",
                                         "-a",       "127.0.0.1:" + std::to_string(port_),
                                         "-s",       folder_.string(),
                                         "-c",       "-p",
                                         "-u",       "root",
                                         "-B",       "1468"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        pid_t pid = fork();
        if (pid == 0) {
            // The server goes with the test, even one that crashed, and holds none of its
            // output streams open, on which the test runner would otherwise wait.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(kTftpdPath, argv.data());
            _exit(127);
        }
        // Ready once the port is bound (bounded wait).
        for (int i = 0; i < 100 && !PortTaken(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (PortTaken(port_) && waitpid(pid, nullptr, WNOHANG) == 0) {
            pid_ = pid;
        } else {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
}

TftpdServer::~TftpdServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!folder_.empty()) {
        fs::remove_all(folder_, ignored);
    }
}
