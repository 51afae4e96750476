// Pasted paths and addresses, and ports that are no ports, given to vennic-cli update: the same
// table and the same messages as in the window (tests/gui/pasted_input_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>

#include "cli_run.h"
#include "pasted_input_cases.h"
#include "tftpd_server.h"

namespace {

TEST(PastedInputCli, UpdateReadsPastedTextAndRefusesPortsThatAreNoPorts) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed (package tftpd-hpa)";
    }
    PastedInputBed bed(server.port());
    if (bed.port69() == nullptr) {
        std::printf("port 69 of a loopback address could not be bound: its cases are left out\n");
    }
    // vennic-cli runs in the table's folder, where its relative paths lie.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(bed.folder());
    const std::filesystem::path arrived = server.folder() / PastedInputBed::kRemoteName;
    size_t port69_requests = 0;  // so far
    for (const PastedInputCase& c : bed.cases()) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(arrived);
        const CliRun run =
            RunCli(VENNIC_CLI_PATH, {"update", "--file", c.file, "--address", c.address, "--device",
                                     PastedInputBed::kDevice, "--timeout-ms",
                                     std::to_string(PastedInputBed::kTimeoutMs), "--retries",
                                     std::to_string(PastedInputBed::kRetries)});
        const std::string message = PastedEndingMessage(c.ending);
        if (c.ending == PastedEnding::kUpdated) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out, message + "\n");
            EXPECT_TRUE(ReadAll(arrived) == bed.Image(c.arrives)) << "the wrong file arrived";
        } else {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.err, message + "\n");
            EXPECT_FALSE(std::filesystem::exists(arrived));
        }
        if (bed.port69() != nullptr) {
            const size_t requests = bed.port69()->received().size();
            EXPECT_EQ(requests > port69_requests, c.ending == PastedEnding::kReachedPort69);
            port69_requests = requests;
        }
    }
    std::filesystem::current_path(before);
}

}  // namespace
