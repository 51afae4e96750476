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
    size_t port69_requests = 0;
    for (const PastedInputCase& c : bed.cases()) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(arrived);
        const CliRun run =
            RunCli(VENNIC_CLI_PATH, {"update", "--file", c.file, "--address", c.address, "--device",
                                     PastedInputBed::kDevice});
        const std::string message = PastedEndingMessage(c.ending);
        if (c.ending == PastedEnding::kUpdated) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out, message + "\n");
            EXPECT_TRUE(ReadAll(arrived) == bed.Image(c.arrives)) << "the wrong file arrived";
        } else {
            EXPECT_EQ(run.exit_code, 1);
            // After an ERROR the device's own words follow the message.
            EXPECT_EQ(run.err.substr(0, message.size()), message) << run.err;
            EXPECT_FALSE(std::filesystem::exists(arrived));
        }
        if (bed.port69() != nullptr) {
            port69_requests += c.ending == PastedEnding::kReachedPort69 ? 1 : 0;
            EXPECT_EQ(bed.port69()->received().size(), port69_requests);
        }
    }
    std::filesystem::current_path(before);
}

}  // namespace
