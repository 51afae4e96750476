#include "loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// A socket bound to port of the loopback address of the family; -1 when it cannot be bound.
int BindLoopback(uint16_t port, bool ipv6) {
    int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (ipv6) {
        sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&storage), len) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool LoopbackUdpPortTaken(uint16_t port, bool ipv6) {
    const int s = BindLoopback(port, ipv6);
    if (s < 0) {
        return true;
    }
    close(s);
    return false;
}

}  // namespace

uint16_t FreeLoopbackUdpPort(bool ipv6) {
    const int s = BindLoopback(0, ipv6);
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

int StartLoopbackServer(const std::vector<std::string>& args, uint16_t port,
                        const std::filesystem::path& output_file, bool ipv6) {
    pid_t pid = fork();
    if (pid == 0) {
        // The server goes with the test, even one that crashed, and holds none of the test's
        // output streams open, on which the test runner would otherwise wait.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = output_file.empty()
                            ? open("/dev/null", O_RDWR)
                            : open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        return -1;
    }
    for (int i = 0; i < 100 && !LoopbackUdpPortTaken(port, ipv6); ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return -1;  // it left: a bad option, or the port was taken after all
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
        return -1;
    }
    if (LoopbackUdpPortTaken(port, ipv6)) {
        return pid;
    }
    StopLoopbackServer(pid);  // never bound its port
    return -1;
}

void StopLoopbackServer(int pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    // atftpd waits for the threads of its transfers, and one waiting on a client that has gone
    // may take long: after three seconds the server is killed.
    for (int i = 0; i < 150; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
