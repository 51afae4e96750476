// The processes of an update of many devices: the upload process that each device gets, and
// what becomes of those processes when their parent is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "cli_run.h"
#include "recording_udp_server.h"
#include "temp_dir.h"
#include "tftp.h"
#include "tftpd_server.h"

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> Image(size_t size) {
    std::vector<unsigned char> bytes = PatternBytes(size);
    const std::string signature = "KEL-ORA-NX";
    std::copy(signature.begin(), signature.end(), bytes.begin() + size / 2);
    return bytes;
}

std::string IdentityOf(const fs::path& file) {
    tftp_file_identity identity;
    FILE* opened = tftp_open_local_file(file.c_str(), &identity, nullptr);
    if (opened != nullptr) {
        std::fclose(opened);
    }
    return std::to_string(identity.size) + ":" + std::to_string(identity.modified) + ":" +
           std::to_string(identity.volume) + ":" + std::to_string(identity.file);
}

CliRun UploadToOne(const std::string& address, const fs::path& image, const std::string& identity) {
    return RunCli(VENNIC_CLI_PATH, {"upload-to-device", "--address", address, "--file",
                                    image.string(), "--device", "Kel Ora NX", "--image-identity",
                                    identity, "--timeout-ms", "200", "--retries", "1"});
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The upload process reports on its standard output, line by line, and ends with the message the
// operator reads.
TEST(DeviceUploadProcess, ReportsProgressAndTheEnd) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed";
    }
    TempDir dir;
    const auto content = Image(300000);
    const fs::path image = dir.Write("fw.bin", content);
    const CliRun run =
        UploadToOne("127.0.0.1:" + std::to_string(server.port()), image, IdentityOf(image));
    EXPECT_EQ(run.exit_code, 0) << run.output();
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines.front(), "waiting");
    EXPECT_EQ(lines[lines.size() - 2], "progress 100 300000");
    EXPECT_EQ(lines.back(), "end updated 0 300000 Firmware updated.");
    EXPECT_TRUE(ReadAll(server.folder() / "KEL-ORA-NX") == content);
}

// The image checked by the parent is the one sent, or nothing is: a file changed since, and a
// device that does not answer, each end with the update's own message.
TEST(DeviceUploadProcess, SendsOnlyTheCheckedImage) {
    RecordingUdpServer silent;
    TempDir dir;
    const fs::path image = dir.Write("fw.bin", Image(5000));
    const std::string address = "127.0.0.1:" + std::to_string(silent.port());
    const std::string checked = IdentityOf(image);
    {
        std::ofstream grown(image, std::ios::app);
        grown << "one byte more";
    }
    const CliRun changed = UploadToOne(address, image, checked);
    EXPECT_EQ(changed.exit_code, 1);
    EXPECT_EQ(changed.out,
              "waiting\nend firmware-file-changed -65544 0 The firmware file changed after it was "
              "checked. Nothing was sent; please start the update again.\n");
    EXPECT_TRUE(silent.received().empty());

    const CliRun timed_out = UploadToOne(address, image, IdentityOf(image));
    EXPECT_EQ(timed_out.exit_code, 1);
    EXPECT_EQ(timed_out.out,
              "waiting\nretry 1\nend timed-out 13 0 Communication with the device timed out.\n");
    EXPECT_EQ(silent.received().size(), 2u);
}

// The pids of pid's children, from /proc.
std::set<pid_t> ChildrenOf(pid_t pid) {
    std::set<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == pid) {
            children.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        }
    }
    return children;
}

// Gone, or ended and waiting only to be reaped.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
        return true;
    }
    return line[line.rfind(')') + 2] == 'Z';
}

// A parent killed outright takes its uploads with it, although each would wait for its silent
// device for hours.
TEST(DeviceUploadProcess, EndsWithItsParent) {
    RecordingUdpServer silent1;
    RecordingUdpServer silent2;
    TempDir dir;
    const fs::path image = dir.Write("fw.bin", Image(5000));
    const std::vector<std::string> args = {
        VENNIC_CLI_PATH, "update",
        "--address",     "127.0.0.1:" + std::to_string(silent1.port()),
        "--address",     "127.0.0.1:" + std::to_string(silent2.port()),
        "--file",        image.string(),
        "--device",      "Kel Ora NX",
        "--timeout-ms",  "1000",
        "--retries",     "32767"};
    const pid_t parent = fork();
    if (parent == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr ||
            freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(126);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(VENNIC_CLI_PATH, argv.data());
        _exit(127);
    }
    ASSERT_GT(parent, 0);
    // Both uploads have started once both devices heard from them (bounded wait).
    for (int i = 0; i < 200 && (silent1.received().empty() || silent2.received().empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::set<pid_t> uploads = ChildrenOf(parent);
    EXPECT_EQ(uploads.size(), 2u);
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    std::set<pid_t> running = uploads;
    for (int i = 0; i < 200 && !running.empty(); ++i) {
        for (auto it = running.begin(); it != running.end();) {
            it = Ended(*it) ? running.erase(it) : std::next(it);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(running.empty()) << running.size() << " upload process(es) outlived the parent";
    for (const pid_t pid : running) {
        kill(pid, SIGKILL);
    }
}

// How an upload process ended, as the run words it; a wait that fails (another part of the
// program reaped the child first) is never taken for exit 0.
TEST(ChildProcess, SaysHowItEnded) {
    const struct {
        const char* why;
        const char* script;
        bool reaped_elsewhere;
        int exit_code;
        const char* text;
    } cases[] = {
        {"an exit code", "exit 3", false, 3, "its process exited with code 3"},
        {"a signal", "kill -9 $$", false, -1, "its process was ended by signal 9"},
        {"reaped by someone else", "exit 0", true, -1, "its process could not be waited for: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.Start("/bin/sh", {"-c", c.script}, &error)) << error;
        if (c.reaped_elsewhere) {
            int status = 0;
            while (waitpid(-1, &status, 0) < 0 && errno == EINTR) {
            }
        }
        EXPECT_EQ(child.Wait(), c.exit_code);
        EXPECT_EQ(child.EndText().rfind(c.text, 0), 0u) << child.EndText();
    }
}

}  // namespace
