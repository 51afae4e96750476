// A file replaced in a folder that others can write to, on a disk that fills up, by a process
// that a signal ends: links planted at the temporary names are never followed, the old file's
// mode is kept, and a failure or a signal leaves the old file as it was and nothing else.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "isolated_run.h"
#include "temp_dir.h"
#include "tftp.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTimeLimitS = 20;  // far beyond any of these writes: only a hang reaches it

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

int WriteWhole(const fs::path& target, const std::vector<unsigned char>& bytes) {
    return tftp_write_file_whole(target.c_str(), bytes.data(), bytes.size());
}

// The temporary names are documented and so predictable: another user who can write to the
// folder may plant links at them, to a file of ours or to a name where a file would appear.
TEST(ReplacedFile, LinksPlantedAtTheTemporaryNamesAreNeverFollowed) {
    TempDir dir;
    TempDir elsewhere;
    const auto victim_content = PatternBytes(700, 5);
    const fs::path victim = elsewhere.Write("victim", victim_content);
    const fs::path nowhere = elsewhere.path() / "would-be-created";
    const fs::path target = dir.Write("report.json", PatternBytes(50, 6));
    const std::string prefix = target.string() + "." + std::to_string(getpid()) + ".";
    std::vector<fs::path> links;
    for (int n = 0; n < 4; ++n) {
        links.push_back(prefix + std::to_string(n) + ".part");
        // A link to an existing file, and dangling links, whose following would create a file.
        fs::create_symlink(n == 0 ? victim : nowhere, links.back());
    }
    const auto content = PatternBytes(4000);
    EXPECT_EQ(WriteWhole(target, content), TFTP_OK);
    EXPECT_TRUE(ReadAll(target) == content);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_TRUE(ReadAll(victim) == victim_content) << "the write went through a planted link";
    EXPECT_FALSE(fs::exists(nowhere)) << "a dangling planted link was followed";
    for (const fs::path& link : links) {
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    }
    EXPECT_EQ(Names(dir.path()).size(), 1 + links.size()) << "a temporary file was left behind";
}

TEST(ReplacedFile, TheReplacedFileKeepsItsModeWhateverTheUmask) {
    const mode_t umask_before = umask(022);
    struct Case {
        const char* why;
        mode_t mode;  // 0: no file there before, so the umask decides
        mode_t expected;
    } cases[] = {
        {"readable by its group only", 0640, 0640},
        {"private", 0600, 0600},
        {"a script", 0750, 0750},
        {"no file before: the umask's 0644", 0, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        const fs::path target = dir.path() / "report.json";
        if (c.mode != 0) {
            dir.Write("report.json", PatternBytes(10));
            ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        }
        EXPECT_EQ(WriteWhole(target, PatternBytes(300)), TFTP_OK);
        struct stat info;
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.expected);
    }
    umask(umask_before);
}

TEST(ReplacedFile, AFullDiskLeavesTheOldFileAsItWasAndNothingElse) {
    TempDir dir;
    const fs::path tiny = dir.path() / "tiny";
    fs::create_directory(tiny);
    constexpr int kNoMount = -1000001;
    constexpr int kOldFileChanged = -1000002;
    constexpr int kLeftOver = -1000003;
    std::string why;
    const IsolatedResult r = RunIsolated(CLONE_NEWNS, kTimeLimitS, [&] {
        // A 64 KiB file system of its own, seen by this child only.
        if (!MountTinyTmpfs(tiny.string(), "64k", &why)) {
            return kNoMount;
        }
        const auto old_content = PatternBytes(8000, 7);
        const fs::path target = tiny / "report.json";
        FILE* out = std::fopen(target.c_str(), "wb");
        std::fwrite(old_content.data(), 1, old_content.size(), out);
        std::fclose(out);
        const int result = WriteWhole(target, PatternBytes(300 * 1024));
        if (ReadAll(target) != old_content) {
            return kOldFileChanged;
        }
        return Names(tiny) == std::vector<std::string>{"report.json"} ? result : kLeftOver;
    });
    if (r.status == IsolatedResult::kNoNamespace ||
        (r.status == IsolatedResult::kDone && r.value == kNoMount)) {
        GTEST_SKIP() << "no private mount namespace for a tiny file system (needs root): " << r.why;
    }
    ASSERT_EQ(r.status, IsolatedResult::kDone) << "the write hung or crashed";
    EXPECT_NE(r.value, kOldFileChanged) << "the old file was changed";
    EXPECT_NE(r.value, kLeftOver) << "a temporary file was left behind";
    EXPECT_EQ(r.value, TFTP_RESULT_LOCAL_WRITE_FAILED) << tftp_result_text(r.value);
}

void RemoveTemporaryFilesAndEnd(int) {
    tftp_remove_temporary_files();
    _exit(130);
}

// As a front end does it: its handler of SIGTERM removes the files in use and ends the process.
TEST(ReplacedFile, ASignalThatEndsTheProgramLeavesNoTemporaryFile) {
    TempDir dir;
    const auto old_content = PatternBytes(100, 8);
    const fs::path report = dir.Write("report.json", old_content);
    const fs::path download = dir.path() / "image.bin";
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(kTimeLimitS);  // a hang ends the child with SIGALRM
        signal(SIGTERM, RemoveTemporaryFilesAndEnd);
        tftp_replacement a;
        tftp_replacement b;
        if (tftp_replace_begin(report.c_str(), &a) != TFTP_OK ||
            tftp_replace_begin(download.c_str(), &b) != TFTP_OK) {
            _exit(1);
        }
        std::fputs("{\"partial\":", a.file);
        std::fflush(a.file);
        raise(SIGTERM);
        _exit(2);  // not reached: the handler ends the process
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130)
        << "a replacement did not begin, or the handler did not run";
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"report.json"});
    EXPECT_TRUE(ReadAll(report) == old_content);
}

}  // namespace
