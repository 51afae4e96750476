// Pasted paths and addresses, and ports that are no ports, given to vennic-cli update: the same
// table and the same messages as in the window (tests/gui/pasted_input_test.cpp).
#include <gtest/gtest.h>

#include "cli_run.h"
#include "pasted_input_cases.h"
#include "tftpd_server.h"

namespace {

TEST(PastedInputCli, UpdateReadsPastedTextAndRefusesPortsThatAreNoPorts) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed (package tftpd-hpa)";
    }
    // vennic-cli runs in the table's folder, where its relative paths lie.
    PastedInputBed bed(server.port(), server.folder());
    for (const PastedInputCase& c : bed.cases()) {
        SCOPED_TRACE(c.what);
        bed.ForgetArrivals();
        const CliRun run =
            RunCli(VENNIC_CLI_PATH, {"update", "--file", c.file, "--address", c.address, "--device",
                                     PastedInputBed::kDevice, "--timeout-ms",
                                     std::to_string(PastedInputBed::kTimeoutMs), "--retries",
                                     std::to_string(PastedInputBed::kRetries)});
        const std::string message = PastedEndingMessage(c.ending);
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

}  // namespace
