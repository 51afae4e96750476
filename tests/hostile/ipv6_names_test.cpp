// A name that has only an IPv6 address, and the bare IPv6 address, as an operator types them: in
// a network and mount namespace of the test's own, where the test's own hosts file names the
// device at an address of the namespace's loopback (no name query leaves the machine) and IPv6
// port 69 is free for in.tftpd.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "isolated_run.h"
#include "loopback_server.h"
#include "temp_dir.h"
#include "test_udp.h"
#include "tftpd_server.h"

namespace {

constexpr int kNoLoopback = -1000001;
constexpr int kNoHostsFile = -1000002;
constexpr int kNoServer = -1000003;

TEST(Ipv6Names, AnAaaaOnlyNameAndTheBareAddressReachTheDeviceAtPort69) {
    if (!std::filesystem::exists(kTftpdPath)) {
        GTEST_SKIP() << kTftpdPath << " is not installed (package tftpd-hpa)";
    }
    TempDir dir;
    std::vector<unsigned char> image = PatternBytes(200000, 9);
    const std::string signature = "KEL-ORA-NX";
    std::copy(signature.begin(), signature.end(), image.begin() + 1000);
    const auto file = dir.Write("fw.bin", image);
    const std::string hosts = dir.Write("hosts", std::vector<unsigned char>()).string();
    {
        std::ofstream out(hosts);
        // Not ::1, which the system's IPv4 lookup of a hosts file reads as 127.0.0.1.
        out << "127.0.0.1 localhost\nfd00::5 ip6-only.vennic.test\n";
    }
    const std::filesystem::path served = dir.path() / "served";
    std::filesystem::create_directory(served);
    std::filesystem::permissions(served, std::filesystem::perms::all);
    const std::vector<std::string> addresses = {"ip6-only.vennic.test", "::1", "[::1]"};

    // Each address's bit is set when its update did not arrive whole.
    const IsolatedResult r = RunIsolated(CLONE_NEWNS | CLONE_NEWNET, 60, [&] {
        if (!BringLoopbackUp() || !Ipv6LoopbackWorks()) {
            return kNoLoopback;
        }
        // The device's address, on the namespace's own loopback.
        if (std::system("ip -6 address add fd00::5/128 dev lo nodad >/dev/null 2>&1") != 0) {
            return kNoLoopback;
        }
        if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            return kNoHostsFile;
        }
        // in.tftpd looks "[::1]" up only where the system has an IPv6 address besides loopback;
        // the namespace has loopback alone, so the server takes every IPv6 address of it.
        const int server =
            StartLoopbackServer({kTftpdPath, "-6", "-L", "-a", ":69", "-s", served.string(), "-c",
                                 "-p", "-u", "root", "-B", "1468"},
                                69, {}, true);
        if (server < 0) {
            return kNoServer;
        }
        int failed = 0;
        for (size_t i = 0; i < addresses.size(); ++i) {
            std::filesystem::remove(served / signature);
            const std::string command = std::string("'") + VENNIC_CLI_PATH +
                                        "' update --address '" + addresses[i] +
                                        "' --device 'Kel Ora NX' --file '" + file.string() +
                                        "' --timeout-ms 500 --retries 3 >/dev/null 2>&1 </dev/null";
            const int status = std::system(command.c_str());
            const bool updated = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                                 ReadAll(served / signature) == image;
            failed |= updated ? 0 : 1 << i;
        }
        StopLoopbackServer(server);
        return failed;
    });
    if (r.status == IsolatedResult::kNoNamespace || r.value == kNoLoopback) {
        GTEST_SKIP() << "no private network namespace with IPv6 loopback (needs root): " << r.why;
    }
    ASSERT_EQ(r.status, IsolatedResult::kDone) << "vennic-cli hung or crashed";
    ASSERT_NE(r.value, kNoHostsFile) << "the test's hosts file could not be put in place";
    ASSERT_NE(r.value, kNoServer) << "in.tftpd did not start at IPv6 port 69";
    for (size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(r.value & (1 << i), 0) << "the update to " << addresses[i] << " did not arrive";
    }
}

}  // namespace
