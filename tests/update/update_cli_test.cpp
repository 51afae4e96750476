// vennic-cli update, run as a separate process: its output streams and exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "recording_udp_server.h"
#include "temp_dir.h"
#include "tftpd_server.h"

namespace {

// Passes the arguments on as given, so the caller's list has to start with the subcommand,
// "update".
CliRun RunVennicCli(const std::vector<std::string>& args) {
    return RunCli(VENNIC_CLI_PATH, args);
}

// Writes the signature over the pattern starting 100 bytes before the end, so an image of 5000
// bytes has it at offset 4900. The size must be at least 100 and the signature no longer than 100
// characters, or the copy would leave the vector.
std::vector<unsigned char> Image(size_t size, const std::string& signature) {
    std::vector<unsigned char> bytes = PatternBytes(size);
    std::copy(signature.begin(), signature.end(), bytes.end() - 100);
    return bytes;
}

TEST(UpdateCli, UploadsToARealServer) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed (package tftpd-hpa)";
    }
    TempDir dir;
    const auto content = Image(200000, "KEL-VARUNA-NX");
    const auto file = dir.Write("fw.bin", content);
    // The device name goes in lower case and with spaces, while the server's folder must then hold
    // KEL-VARUNA-NX: the run also covers the step from what is typed to the name sent.
    const CliRun run =
        RunVennicCli({"update", "--address", "127.0.0.1:" + std::to_string(server.port()), "--file",
                      file.u8string(), "--device", "kel varuna nx"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Firmware updated.\n");
    EXPECT_EQ(run.err, "");  // no terminal, so no progress bar
    EXPECT_TRUE(ReadAll(server.folder() / "KEL-VARUNA-NX") == content);
}

TEST(UpdateCli, FailuresPrintTheirMessageOnStderr) {
    RecordingUdpServer silent;
    // The code travels in 16 bits: 65535 is 0xFFFF, which read as a signed number is the -1 in the
    // last case's message.
    RecordingUdpServer refusing(AnswerWithError(65535));
    TempDir dir;
    const std::string image = dir.Write("fw.bin", Image(5000, "KEL-ORA-NX")).u8string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        const char* err;
    };
    // In the first case all three values are empty and the message is about the file, so the file
    // is checked before the device. The cases that fail a check still carry the silent server's
    // port, so a packet sent too early would show in its count below.
    const std::vector<Case> cases = {
        {"empty values reach the checks",
         {"--address", "", "--file", "", "--device", ""},
         1,
         "Please select a firmware file.\n"},
        {"empty device",
         {"--address", "127.0.0.1:" + std::to_string(silent.port()), "--file", image, "--device",
          ""},
         1,
         "Please select a device.\n"},
        {"wrong model",
         {"--address", "127.0.0.1:" + std::to_string(silent.port()), "--file", image, "--device",
          "Kel Varuna NX"},
         1,
         "The firmware file does not match the selected device.\n"},
        {"silent device",
         {"--address", "127.0.0.1:" + std::to_string(silent.port()), "--file", image, "--device",
          "Kel Ora NX", "--timeout-ms", "100", "--retries", "1"},
         1,
         "Communication with the device timed out.\n"},
        {"device refuses with a code read as negative",
         {"--address", "127.0.0.1:" + std::to_string(refusing.port()), "--file", image, "--device",
          "Kel Ora NX"},
         1,
         "Firmware update failed with error code -1. The device reported: refused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases hold options alone; the subcommand is put in front here.
        std::vector<std::string> args = {"update"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = RunVennicCli(args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // The device saw only the transfers that passed every check.
    EXPECT_EQ(silent.received().size(), 2u);  // the request and its one retry
    // A refusal ends the transfer at once: one request and no retry.
    EXPECT_EQ(refusing.received().size(), 1u);
}

// Exit code 2 keeps a command line that cannot be used apart from the failures above, which return
// 1. The cases are a missing --device, a retry count of 0 and a time-out that is not a number.
TEST(UpdateCli, MissingOrBadOptionsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"update", "--address", "x", "--file", "y"},
        {"update", "--address", "x", "--file", "y", "--device", "z", "--retries", "0"},
        {"update", "--address", "x", "--file", "y", "--device", "z", "--timeout-ms", "soon"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(RunVennicCli(args).exit_code, 2);
    }
}

}  // namespace
