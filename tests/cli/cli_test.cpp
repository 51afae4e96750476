// vennic-cli put/get as scripts call it: exit codes, messages and the remote name.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "cli_run.h"
#include "temp_dir.h"
#include "tftpd_server.h"

namespace {

CliRun Cli(const std::string& args) {
    return RunCliLine(VENNIC_CLI_PATH, args);
}

class CliAgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.running()) {
            GTEST_SKIP() << kTftpdPath << " is not installed";
        }
        address_ = "127.0.0.1:" + std::to_string(server_.port());
    }
    TftpdServer server_;
    TempDir dir_;
    std::string address_;
};

TEST_F(CliAgainstServer, PutSendsTheFileUnderItsOwnNameWithoutFolders) {
    const auto content = PatternBytes(5000);
    const auto local = dir_.Write("firmware.bin", content);
    const CliRun run = Cli("put --address " + address_ + " --file " + ShellQuote(local.string()));
    EXPECT_EQ(run.exit_code, 0) << run.output();
    EXPECT_EQ(run.output(), "") << "nothing is printed off a terminal";
    EXPECT_TRUE(ReadAll(server_.folder() / "firmware.bin") == content);
}

TEST_F(CliAgainstServer, GetFetchesByRemoteName) {
    const auto content = PatternBytes(3000);
    {
        TempDir src;
        std::filesystem::copy_file(src.Write("x", content), server_.folder() / "served.bin");
    }
    const auto local = dir_.path() / "copy.bin";
    const CliRun run = Cli("get --address " + address_ + " --remote served.bin --file " +
                           ShellQuote(local.string()));
    EXPECT_EQ(run.exit_code, 0) << run.output();
    EXPECT_TRUE(ReadAll(local) == content);
}

TEST_F(CliAgainstServer, FailuresExitWith1AndOneLineNamingTheCause) {
    const auto local = dir_.Write("f.bin", PatternBytes(10));
    struct Case {
        const char* why;
        std::string args;
        std::string says;
    } cases[] = {
        {"missing remote file",
         "get --address " + address_ + " --remote nothere --file " +
             ShellQuote((dir_.path() / "n.bin").string()),
         "File not found"},
        {"missing local file",
         "put --address " + address_ + " --file " + ShellQuote((dir_.path() / "none").string()),
         "local file cannot be read"},
        {"silent port",
         "put --address 127.0.0.1:9 --timeout-ms 50 --retries 2 --file " +
             ShellQuote(local.string()),
         "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.output().find(c.says), std::string::npos) << run.output();
        EXPECT_EQ(run.LineCount(), 1) << run.output();
    }
}

TEST(Cli, UsageErrorsExitWith2) {
    const char* cases[] = {
        "",
        "put --file x",
        "put --address 127.0.0.1 --file x --retries 0",
        "put --address 127.0.0.1 --file x --timeout-ms abc",
        "get --address 127.0.0.1 --file x",
        "put --address :69 --file x",
        "frobnicate",
    };
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Cli(args).exit_code, 2);
    }
}

TEST(Cli, HelpAndVersion) {
    const CliRun version = Cli("--version");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output(), "vennic-cli 1.0.7386\n");
    const CliRun help = Cli("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output().find("put"), std::string::npos);
    EXPECT_NE(help.output().find("get"), std::string::npos);
}

}  // namespace
