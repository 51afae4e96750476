// IPv6 addresses given to vennic-cli update: the same table and the same messages as in the
// window (tests/gui/ipv6_address_test.cpp), against in.tftpd on [::1].
#include <gtest/gtest.h>

#include "cli_run.h"
#include "ipv6_address_cases.h"
#include "tftpd_server.h"

namespace {

TEST(Ipv6AddressCli, UpdateReachesTheDeviceOnIpv6AndRefusesMalformedAddresses) {
    TftpdServer server(Loopback::kIpv6);
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed, or this system has no IPv6 loopback";
    }
    // One bed serves the whole loop, since its count of requests at port 69 carries over from case
    // to case.
    Ipv6AddressBed bed(server.port(), server.folder());
    for (const Ipv6AddressCase& c : bed.cases()) {
        SCOPED_TRACE(c.what + ": " + c.address);
        // An image left by an earlier updated case would make a refused one look as if it had sent
        // something.
        bed.ForgetArrivals();
        const CliRun run =
            RunCli(VENNIC_CLI_PATH, {"update", "--file", bed.image(), "--address", c.address,
                                     "--device", Ipv6AddressBed::kDevice, "--timeout-ms",
                                     std::to_string(Ipv6AddressBed::kTimeoutMs), "--retries",
                                     std::to_string(Ipv6AddressBed::kRetries)});
        const std::string message = PastedEndingMessage(c.ending);
        // Success goes to standard output with exit code 0, the other endings to the error output
        // with 1, the timeout at port 69 included. The whole text is compared, so one extra line
        // fails the case.
        if (c.ending == PastedEnding::kUpdated) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out, message + "\n");
        } else {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.err, message + "\n");
        }
        bed.ExpectArrivals(c);
    }
}

// put and get take the same addresses as the update.
TEST(Ipv6AddressCli, PutAndGetOnIpv6) {
    TftpdServer server(Loopback::kIpv6);
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed, or this system has no IPv6 loopback";
    }
    TempDir dir;
    // Long enough for many TFTP blocks: at the default 512 bytes, 195 full ones and a last one of
    // 160.
    const auto content = PatternBytes(100000, 3);
    const auto local = dir.Write("up.bin", content);
    const std::string address = "[0::1]:" + std::to_string(server.port());
    const CliRun put = RunCli(VENNIC_CLI_PATH, {"put", "--address", address, "--file",
                                                local.u8string(), "--remote", "image.bin"});
    EXPECT_EQ(put.exit_code, 0) << put.err;
    // Read straight from the server's folder, so a fault in put shows here and is not mistaken for
    // one in get.
    EXPECT_TRUE(ReadAll(server.folder() / "image.bin") == content);
    // A name of its own, so the comparison below cannot pass on the file that was uploaded.
    const auto back = dir.path() / "down.bin";
    const CliRun get = RunCli(VENNIC_CLI_PATH, {"get", "--address", address, "--remote",
                                                "image.bin", "--file", back.u8string()});
    EXPECT_EQ(get.exit_code, 0) << get.err;
    EXPECT_TRUE(ReadAll(back) == content);
    // The bracket is not closed and no --remote is given; the address must be the only thing
    // reported.
    const CliRun refused =
        RunCli(VENNIC_CLI_PATH, {"put", "--address", "[::1", "--file", local.u8string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "The network address of the device is not valid.\n");
}

}  // namespace
