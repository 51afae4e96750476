// vennic-cli with local files that cannot take part in a transfer: each ends with exit code 1
// and one line that names the cause, in bounded time, and the device is left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli_run.h"
#include "temp_dir.h"
#include "tftpd_server.h"

namespace fs = std::filesystem;

namespace {

CliRun Cli(const std::string& args) {
    return RunCliLine(VENNIC_CLI_PATH, args, 20);
}

TEST(CliBadInput, UnusableLocalFilesEndWithOneLineAndExit1) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed (package tftpd-hpa)";
    }
    TempDir dir;
    const std::string address = "--address 127.0.0.1:" + std::to_string(server.port());
    const std::string update = "update " + address + " --device 'Kel Ora NX' --file ";
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    { std::ofstream(server.folder() / "served.bin") << "some bytes"; }
    struct Case {
        const char* why;
        std::string args;
        const char* says;
    } cases[] = {
        {"upload a folder", "put " + address + " --file '" + dir.path().string() + "'",
         "not a regular file"},
        {"upload a pipe", "put " + address + " --file '" + fifo.string() + "'",
         "not a regular file"},
        {"upload /dev/zero", "put " + address + " --file /dev/zero", "not a regular file"},
        {"download into a folder",
         "get " + address + " --remote served.bin --file '" + dir.path().string() + "'",
         "not a regular file"},
        {"download onto a device", "get " + address + " --remote served.bin --file /dev/full",
         "not a regular file"},
        // The update checks the image before any transfer; none of these is a firmware file,
        // and each is there: it cannot be read, it does not fail to exist.
        {"update from a folder", update + "'" + dir.path().string() + "'",
         "The selected firmware file cannot be read."},
        {"update from a pipe", update + "'" + fifo.string() + "'",
         "The selected firmware file cannot be read."},
        {"update from /dev/zero", update + "/dev/zero",
         "The selected firmware file cannot be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.exit_code, 1) << run.output() << (run.exit_code == 124 ? " (it hung)" : "");
        EXPECT_NE(run.output().find(c.says), std::string::npos) << run.output();
        EXPECT_EQ(run.LineCount(), 1) << run.output();
    }
}

}  // namespace
