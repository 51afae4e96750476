// An address that does not resolve, in a network namespace of the test's own with nothing but
// loopback, so that no name query leaves the machine. The module must end with the time-out
// result and never try to send to 255.255.255.255, which is what a failed lookup reads as; the
// command line and the update procedure must say at once that the name does not resolve.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware_update.h"
#include "isolated_run.h"
#include "temp_dir.h"
#include "tftp.h"

namespace {

constexpr uint16_t kPort = 6969;
constexpr int kSomethingArrived = -1000001;
constexpr int kNoLoopback = -1000002;
constexpr int kWatchBlind = -1000003;

// Every destination the process sends a datagram to, seen at the system call itself: the
// kernel's own refusal to broadcast without SO_BROADCAST would otherwise hide a module that tried.
std::atomic<int> g_sends_to_broadcast{0};
std::atomic<int> g_sends{0};

}  // namespace

extern "C" ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                          socklen_t to_len) {
    using SendTo = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<SendTo>(dlsym(RTLD_NEXT, "sendto"));
    ++g_sends;
    if (to != nullptr && to->sa_family == AF_INET &&
        reinterpret_cast<const sockaddr_in*>(to)->sin_addr.s_addr == htonl(INADDR_BROADCAST)) {
        ++g_sends_to_broadcast;
    }
    return real(fd, buf, len, flags, to, to_len);
}

namespace {

IsolatedResult InPrivateNetwork(const std::function<int()>& body) {
    return RunIsolated(CLONE_NEWNET, 30,
                       [&body] { return BringLoopbackUp() ? body() : kNoLoopback; });
}

TEST(UnresolvableHost, TransferTimesOutAndSendsNothingToTheBroadcastAddress) {
    TempDir dir;
    const auto local = dir.Write("image.bin", PatternBytes(3000));
    for (const char* host : {"no-such-host.invalid", "255.255.255.255", ""}) {
        SCOPED_TRACE(std::string("host \"") + host + "\"");
        const auto started = std::chrono::steady_clock::now();
        const IsolatedResult r = InPrivateNetwork([&] {
            tftp_set_port(kPort);
            const int result =
                tftp_put(host, local.c_str(), "KEL-ORA-NX", nullptr, 200, 2, nullptr);
            if (g_sends_to_broadcast > 0) {
                return kSomethingArrived;
            }
            // The watch must see the module's sends at all: one to loopback is counted.
            const int before = g_sends;
            const tftp_socket sock = udp_open(0);
            tftp_peer_addr = 0x7F000001;
            udp_send(sock, "x", 1);
            udp_close(sock);
            return g_sends > before ? result : kWatchBlind;
        });
        if (r.status == IsolatedResult::kNoNamespace || r.value == kNoLoopback) {
            GTEST_SKIP() << "no private network namespace (needs root): " << r.why;
        }
        ASSERT_EQ(r.status, IsolatedResult::kDone) << "the transfer hung or crashed";
        EXPECT_NE(r.value, kSomethingArrived) << "a datagram was sent to the broadcast address";
        EXPECT_NE(r.value, kWatchBlind) << "the sendto of the module was not seen";
        EXPECT_EQ(r.value, TFTP_RESULT_TIMEOUT) << tftp_result_text(r.value);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
}

// put, get and update alike: one line at once and exit code 1.
TEST(UnresolvableHost, CommandLineSaysSoAtOnce) {
    TempDir dir;
    const auto local = dir.Write("image.bin", PatternBytes(3000));
    {
        std::ofstream image(dir.path() / "fw.bin");
        image << "header KEL-ORA-NX payload";
    }
    const auto output = dir.path() / "output.txt";
    const std::string address = " --address no-such-host.invalid:" + std::to_string(kPort);
    const std::string commands[] = {
        "put" + address + " --file '" + local.string() + "'",
        "get" + address + " --remote x --file '" + (dir.path() / "got.bin").string() + "'",
        "update" + address + " --device 'Kel Ora NX' --file '" + (dir.path() / "fw.bin").string() +
            "'",
    };
    for (const std::string& args : commands) {
        SCOPED_TRACE(args);
        const std::string command = std::string("'") + VENNIC_CLI_PATH + "' " + args + " >'" +
                                    output.string() + "' 2>&1 </dev/null";
        const IsolatedResult r = InPrivateNetwork([&] {
            const int status = std::system(command.c_str());
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        });
        if (r.status == IsolatedResult::kNoNamespace || r.value == kNoLoopback) {
            GTEST_SKIP() << "no private network namespace (needs root): " << r.why;
        }
        ASSERT_EQ(r.status, IsolatedResult::kDone) << "vennic-cli hung or crashed";
        std::ifstream in(output);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(r.value, 1) << text;
        EXPECT_EQ(text, "The network address of the device could not be resolved.\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "got.bin"));
}

// The update procedure, which the window runs, reports the name before any packet is sent.
TEST(UnresolvableHost, UpdateSaysSoBeforeSendingAnything) {
    TempDir dir;
    std::vector<unsigned char> image = PatternBytes(3000);
    const std::string signature = "KEL-ORA-NX";
    std::copy(signature.begin(), signature.end(), image.begin() + 100);
    const auto file = dir.Write("fw.bin", image);
    constexpr int kSent = -1000004;
    const IsolatedResult r = InPrivateNetwork([&] {
        UpdateRequest request;
        request.firmware_path = file.u8string();
        request.address = "no-such-host.invalid:" + std::to_string(kPort);
        request.device_name = "Kel Ora NX";
        request.transfer.timeout_ms = 200;
        request.transfer.retries = 2;
        const int before = g_sends;
        const UpdateReport report = RunFirmwareUpdate(request);
        if (g_sends != before) {
            return kSent;
        }
        return report.outcome == UpdateOutcome::kUnknownHost &&
                       report.text == "The network address of the device could not be resolved."
                   ? 0
                   : static_cast<int>(report.outcome) + 1;
    });
    if (r.status == IsolatedResult::kNoNamespace || r.value == kNoLoopback) {
        GTEST_SKIP() << "no private network namespace (needs root): " << r.why;
    }
    ASSERT_EQ(r.status, IsolatedResult::kDone);
    EXPECT_NE(r.value, kSent) << "a datagram went out";
    EXPECT_EQ(r.value, 0) << "the outcome was " << r.value - 1;
}

}  // namespace
