// vennic-cli on a terminal: the progress line fits the terminal's width, leaves nothing of an
// earlier, longer line behind, shows bytes and rate for a download (and the percent when the
// server sends the size), and says that it waits and which retry it is on.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "progress_bar.h"
#include "recording_udp_server.h"
#include "sha256.h"
#include "temp_dir.h"
#include "tftpd_server.h"

namespace {

struct TerminalRun {
    int exit_code = -1;
    std::string output;  // everything written to the terminal, carriage returns included
};

// Runs vennic-cli with args on a pseudo-terminal of the given width and collects what it writes.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, int columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(VENNIC_CLI_PATH));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(VENNIC_CLI_PATH, argv.data());
        _exit(127);
    }
    TerminalRun run;
    if (pid < 0) {
        return run;
    }
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) {
            break;
        }
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // the child is gone and the terminal closed
        }
        run.output.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Plays the output onto a screen line by line, as a terminal shows it: a carriage return goes
// back to the first column and the next text overwrites. Checks at every redraw that nothing of
// the line before stands beyond the new text, and that no line ever reaches the last column.
void ExpectCleanRedraws(const std::string& output, int columns) {
    std::string screen_line;  // what the current terminal line holds
    std::string drawn;        // the text written since the last carriage return
    auto check = [&] {
        const size_t end = screen_line.find_last_not_of(' ');
        const std::string visible = end == std::string::npos ? "" : screen_line.substr(0, end + 1);
        const size_t drawn_end = drawn.find_last_not_of(' ');
        const std::string text =
            drawn_end == std::string::npos ? "" : drawn.substr(0, drawn_end + 1);
        EXPECT_EQ(visible, text) << "stale characters after a redraw";
        EXPECT_LT(screen_line.size(), static_cast<size_t>(columns)) << screen_line;
    };
    size_t column = 0;
    for (const char c : output) {
        if (c == '\n') {
            screen_line.clear();
            drawn.clear();
            column = 0;
            continue;
        }
        if (c == '\r') {
            if (!drawn.empty()) {
                check();
            }
            column = 0;
            drawn.clear();
            continue;
        }
        if (column < screen_line.size()) {
            screen_line[column] = c;
        } else {
            screen_line += c;
        }
        ++column;
        drawn += c;
    }
    check();
}

TEST(TerminalOutput, DownloadShowsBytesAndRateWithinTheWidth) {
    struct Case {
        const char* why;
        std::vector<std::string> server_args;
        bool size_known;  // then the percent shows too
    } cases[] = {
        {"the server announces the size", {}, true},
        {"the server leaves the size out of its OACK", {"-r", "tsize"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TftpdServer server(c.server_args);
        if (!server.running()) {
            GTEST_SKIP() << kTftpdPath << " is not installed";
        }
        {
            TempDir src;
            std::filesystem::copy_file(src.Write("x", PatternBytes(300000)),
                                       server.folder() / "served.bin");
        }
        TempDir dir;
        for (const int columns : {30, 50, 66, 120}) {
            SCOPED_TRACE(columns);
            const TerminalRun run = RunOnTerminal(
                {"get", "--address", "127.0.0.1:" + std::to_string(server.port()), "--remote",
                 "served.bin", "--file", (dir.path() / "copy.bin").string()},
                columns);
            EXPECT_EQ(run.exit_code, 0) << run.output;
            // 300000 bytes, the last line counting every one of them.
            EXPECT_NE(run.output.find("293.0 KiB  "), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("/s"), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("100%") != std::string::npos, c.size_known) << run.output;
            EXPECT_EQ(run.output.find('%') != std::string::npos, c.size_known) << run.output;
            ExpectCleanRedraws(run.output, columns);
        }
    }
}

TEST(TerminalOutput, SilenceShowsWaitingAndEachRetry) {
    RecordingUdpServer silent;
    TempDir dir;
    const auto local = dir.Write("f.bin", PatternBytes(100));
    const TerminalRun run =
        RunOnTerminal({"put", "--address", "127.0.0.1:" + std::to_string(silent.port()),
                       "--timeout-ms", "50", "--retries", "2", "--file", local.string()},
                      80);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("waiting for the device"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("retry 1 of 2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("retry 2 of 2"), std::string::npos) << run.output;
    // The waiting line is cleared, and the failure stands on a line of its own.
    ExpectCleanRedraws(run.output, 80);
    EXPECT_NE(
        run.output.find("\rvennic-cli put: upload failed: communication with the device timed out"),
        std::string::npos)
        << run.output;
}

// The line's parts give way in order as the terminal narrows: first the bar, then the end.
TEST(ProgressLine, FitsEveryWidth) {
    for (const int columns : {1, 10, 20, 40, 66, 80, 200}) {
        SCOPED_TRACE(columns);
        const std::string sized = ProgressBar::FormatLine(columns, 40, 5u << 20, 2u << 20, 2.0);
        const std::string unsized = ProgressBar::FormatLine(columns, -1, -1, 2u << 20, 2.0);
        const std::string wait = ProgressBar::FormatWaiting(columns, 3, 15);
        for (const std::string& line : {sized, unsized, wait}) {
            EXPECT_LE(line.size(), static_cast<size_t>(columns > 1 ? columns - 1 : 1)) << line;
        }
        EXPECT_EQ(sized.find('[') != std::string::npos, columns >= 40) << sized;
        EXPECT_EQ(unsized.find('['), std::string::npos) << unsized;
    }
    struct Case {
        const char* why;
        int percent;
        int64_t total_bytes;
        uint64_t bytes;
        double seconds;
        const char* line;
    } cases[] = {
        {"an upload, or a download whose size the server sent", 40, 5 << 20, 2 << 20, 2.0,
         "[############..................]  40%  2.0 MiB  1.0 MiB/s"},
        {"a download of unknown size: bytes and rate only", -1, -1, 2 << 20, 2.0,
         "2.0 MiB  1.0 MiB/s"},
        {"a short last block counts its own bytes", -1, -1, 2500, 0.5, "2.4 KiB  4.9 KiB/s"},
        {"an empty file is a known size", 100, 0, 0, 0.0,
         "[##############################] 100%  0 B  0 B/s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressBar::FormatLine(80, c.percent, c.total_bytes, c.bytes, c.seconds), c.line)
            << c.why;
    }
    EXPECT_EQ(ProgressBar::FormatWaiting(80, 3, 15),
              "no answer; retry 3 of 15, waiting for the device...");
    // The adaptive timer gives up after a silence, not after a number of resends.
    EXPECT_EQ(ProgressBar::FormatWaiting(80, 17, 0),
              "no answer; resend 17, waiting for the device...");
}

}  // namespace

namespace {

// Many devices on a terminal: one line each, redrawn in place (the cursor goes back up over
// them), ending with each device's last state; then the summary below them.
TEST(TerminalOutput, ManyDevicesShareOneRedrawnLineEach) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed";
    }
    RecordingUdpServer silent;
    TempDir dir;
    std::vector<unsigned char> image = PatternBytes(200000);
    const std::string signature = "KEL-ORA-NX";
    std::copy(signature.begin(), signature.end(), image.begin());
    const auto file = dir.Write("fw.bin", image);
    const std::string live = "127.0.0.1:" + std::to_string(server.port());
    const std::string dead = "127.0.0.1:" + std::to_string(silent.port());
    // Each retry's state lasts well over the 100 ms between redraws, so every one is drawn.
    const TerminalRun run =
        RunOnTerminal({"update", "--address", live, "--address", dead, "--file", file.string(),
                       "--device", "Kel Ora NX", "--timeout-ms", "250", "--retries", "2"},
                      60);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    const size_t last_redraw = run.output.rfind("\x1b[2A");
    ASSERT_NE(last_redraw, std::string::npos) << run.output;
    // The lines of the last redraw, each "\r", the line, and "clear to its end".
    std::vector<std::string> lines;
    std::string rest = run.output.substr(last_redraw + 4);
    for (size_t end; lines.size() < 2 && (end = rest.find("\r\n")) != std::string::npos;) {
        lines.push_back(rest.substr(0, end));
        rest.erase(0, end + 2);
    }
    ASSERT_EQ(lines.size(), 2u) << run.output;
    const std::string clear = "\x1b[K";
    EXPECT_EQ(lines[0].rfind("\r" + live + " ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 10 - clear.size()), "100%  done" + clear);
    EXPECT_EQ(lines[1].rfind("\r" + dead + " ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].size() - 6 - clear.size()), "failed" + clear);
    const std::string& last = rest;
    EXPECT_NE(last.find("1 of 2 devices updated."), std::string::npos) << last;
    EXPECT_NE(run.output.find("no answer; retry 2 of 2"), std::string::npos) << run.output;
}

}  // namespace

namespace {

// One device on a terminal: the bar, the message, then the size, time, rate and digest.
TEST(TerminalOutput, OneDeviceEndsWithSizeTimeRateAndDigest) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed";
    }
    TempDir dir;
    std::vector<unsigned char> image = PatternBytes(300000);
    const std::string signature = "KEL-ORA-NX";
    std::copy(signature.begin(), signature.end(), image.begin());
    const auto file = dir.Write("fw.bin", image);
    const TerminalRun run =
        RunOnTerminal({"update", "--address", "127.0.0.1:" + std::to_string(server.port()),
                       "--file", file.string(), "--device", "Kel Ora NX"},
                      80);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    Sha256 digest;
    digest.Add(image.data(), image.size());
    const std::string ending = ", SHA-256 " + digest.HexDigest() + "\r\n";
    ASSERT_GT(run.output.size(), ending.size());
    EXPECT_EQ(run.output.substr(run.output.size() - ending.size()), ending) << run.output;
    const size_t message = run.output.rfind("Firmware updated.\r\n293.0 KiB in ");
    EXPECT_NE(message, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("/s, SHA-256 ", message), std::string::npos) << run.output;
}

}  // namespace

namespace {

// A device whose ERROR message carries escape sequences (clear the screen, turn the text red)
// cannot steer the operator's terminal: on the progress line, the overview and the table it is
// shown escaped, while the report keeps its exact words.
TEST(TerminalOutput, DeviceTextCannotSteerTheTerminal) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed";
    }
    const std::string hostile = "\x1b[2J\x1b[31mFlash\r\nis full";
    RecordingUdpServer refusing(
        [&hostile](const Datagram&) { return std::optional<Bytes>(ErrorPacket(3, hostile)); });
    TempDir dir;
    std::vector<unsigned char> image = PatternBytes(20000);
    const std::string signature = "KEL-ORA-NX";
    std::copy(signature.begin(), signature.end(), image.begin());
    const std::string file = dir.Write("fw.bin", image).string();
    const std::string report = (dir.path() / "report.json").string();
    const std::string live = "127.0.0.1:" + std::to_string(server.port());
    const std::string refuser = "127.0.0.1:" + std::to_string(refusing.port());
    struct Case {
        const char* why;
        std::vector<std::string> addresses;
    } cases[] = {
        {"one device", {refuser}},
        {"many devices", {live, refuser}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> args = {"update",     "--file",   file,  "--device",
                                         "Kel Ora NX", "--report", report};
        for (const std::string& address : c.addresses) {
            args.push_back("--address");
            args.push_back(address);
        }
        const TerminalRun run = RunOnTerminal(args, 100);
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_EQ(run.output.find("\x1b[2J"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("\x1b[31m"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("The device reported: \\x1b[2J\\x1b[31mFlash\\x0d\\x0ais full"),
                  std::string::npos)
            << run.output;
        std::ifstream in(report, std::ios::binary);
        const std::string json((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(json.find("The device reported: \\u001b[2J\\u001b[31mFlash\\r\\nis full"),
                  std::string::npos)
            << json;
    }
}

}  // namespace
