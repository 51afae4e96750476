// Local files that users get wrong, uploaded to and downloaded from a real in.tftpd: each ends
// with its documented result and never hangs; a file that changes under an upload never
// ends in success.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "firmware_update.h"
#include "isolated_run.h"
#include "temp_dir.h"
#include "tftp.h"
#include "tftpd_server.h"

namespace fs = std::filesystem;

namespace {

// Both the name each upload asks for and the file looked for in the server's folder afterwards, to
// tell whether a request got through.
constexpr const char* kRemote = "KEL-ORA-NX";
constexpr int kTimeLimitS = 20;  // far beyond any of these transfers: only a hang reaches it
// Differs from kStillRoot and kNoMount below, so a child that hung or crashed is not taken for a
// reason to skip.
constexpr int kNoResult = -1000000;

// Each test gets a server and a temporary folder of its own. Put and Get block until the transfer
// ends; tests whose files could block an open wrap them in Isolated.
class BadLocalFile : public ::testing::Test {
protected:
    // A skip here keeps the test body from running. The port is set before a child starts, so
    // transfers inside Isolated use it too.
    void SetUp() override {
        if (!server_.running()) {
            GTEST_SKIP() << kTftpdPath << " is not installed (package tftpd-hpa)";
        }
        tftp_set_port(server_.port());
    }
    // The port is a setting of the whole process and would outlive this test's server. This also
    // runs after SetUp has skipped.
    void TearDown() override { tftp_set_port(0); }

    static int Put(const fs::path& local, tftp_callback callback = nullptr, void* user = nullptr) {
        return tftp_put("127.0.0.1", local.c_str(), kRemote, callback, 500, 3, user);
    }
    static int Get(const fs::path& local, const char* remote) {
        return tftp_get("127.0.0.1", local.c_str(), remote, nullptr, 500, 3, nullptr);
    }
    // The transfer in a child process, so that a hang fails the test instead of stopping it.
    static int Isolated(const std::function<int()>& transfer) {
        const IsolatedResult r = RunIsolated(0, kTimeLimitS, transfer);
        EXPECT_NE(r.status, IsolatedResult::kHung) << "the transfer hung";
        EXPECT_NE(r.status, IsolatedResult::kCrashed) << "the transfer crashed";
        // The checks above do not return, so a value is still needed; kNoResult then fails the
        // caller's comparison as well.
        return r.status == IsolatedResult::kDone ? r.value : kNoResult;
    }
    fs::path Served(size_t size) {
        const fs::path file = server_.folder() / "served.bin";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a transfer asks for it. The pattern's bytes live just as long, so the
        // pointer stays valid during the write.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(PatternBytes(size).data()),
                   static_cast<std::streamsize>(size));
        return file;
    }

    TftpdServer server_;
    TempDir dir_;
};

TEST_F(BadLocalFile, UnusableUploadSourcesEndWithALocalResultAndSendNothing) {
    // Readable itself, it serves as the parent in the "below a file" case, where a path component
    // is not a folder.
    const fs::path file = dir_.Write("f.bin", PatternBytes(100));
    const fs::path fifo = dir_.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const fs::path locked = dir_.Write("locked.bin", PatternBytes(100));
    fs::permissions(locked, fs::perms::none);
    struct Case {
        const char* why;
        fs::path path;
        // Set where the outcome depends on permissions, which do not stop root.
        bool as_other_user;
        int result;
    } cases[] = {
        {"missing", dir_.path() / "none.bin", false, TFTP_RESULT_LOCAL_READ},
        {"a folder", dir_.path(), false, TFTP_RESULT_NOT_REGULAR_FILE},
        {"below a file", file / "x.bin", false, TFTP_RESULT_LOCAL_READ},
        {"a pipe that nobody writes to: opening it must not wait for a writer", fifo, false,
         TFTP_RESULT_NOT_REGULAR_FILE},
        {"/dev/zero: its size reads 0, then it gives bytes for ever", "/dev/zero", false,
         TFTP_RESULT_NOT_REGULAR_FILE},
        {"/dev/null: a device is not a firmware image", "/dev/null", false,
         TFTP_RESULT_NOT_REGULAR_FILE},
        {"no read permission", locked, true, TFTP_RESULT_LOCAL_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        constexpr int kStillRoot = -1000002;
        // The change of user cannot be undone, so it happens in the child and the test itself
        // keeps its rights for the next cases. The group goes first, because after setuid the
        // process may no longer change it. A user other than root needs no change: the file's mode
        // shuts out its owner too.
        const int result = Isolated([&c] {
            // Root reads everything, so the unreadable file is tried as nobody.
            if (c.as_other_user && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
                return kStillRoot;
            }
            return Put(c.path);
        });
        if (result == kStillRoot) {
            // Only this case is given up, not the test, so the results of the others still count.
            std::printf("skipped \"%s\": cannot become another user to lose the right to read\n",
                        c.why);
            continue;
        }
        EXPECT_EQ(result, c.result) << tftp_result_text(result);
    }
    // One check after the loop is enough, since the cases all upload under the same remote name.
    EXPECT_FALSE(fs::exists(server_.folder() / kRemote)) << "a request reached the server";
}

// A firmware image that is there but cannot be read is named as such, before anything is sent,
// not taken for another model's image.
TEST_F(BadLocalFile, AnUnreadableFirmwareImageIsSaidToBeUnreadable) {
    const fs::path locked = dir_.Write("locked.bin", PatternBytes(100));
    fs::permissions(locked, fs::perms::none);
    constexpr int kStillRoot = -1000002;
    const int outcome = Isolated([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return kStillRoot;
        }
        UpdateRequest request;
        request.firmware_path = locked.string();
        // The update takes its port from the address, so the server's port is written into it.
        request.address = "127.0.0.1:" + std::to_string(server_.port());
        request.device_name = "Kel Ora NX";
        const UpdateReport report = RunFirmwareUpdate(request);
        // Only an int comes back from the child, so the text is compared here. A wrong text gives
        // -1 and a right one the outcome's number, which the parent checks.
        return report.text == "The selected firmware file cannot be read."
                   ? static_cast<int>(report.outcome)
                   : -1;
    });
    if (outcome == kStillRoot) {
        GTEST_SKIP() << "cannot become another user to lose the right to read";
    }
    EXPECT_EQ(outcome, static_cast<int>(UpdateOutcome::kFirmwareFileUnreadable));
    EXPECT_FALSE(fs::exists(server_.folder() / kRemote)) << "a request reached the server";
}

// Handed to the callback as its user pointer; it must outlive the transfer.
struct MidUploadChange {
    fs::path file;
    std::function<void(const fs::path&)> change;
    // Limits the change to one and lets the test prove that it took place.
    bool changed = false;
};

// Changes the file once the upload is under way.
int ChangeAtFirstProgress(int event, int value, const char*, void* user) {
    auto* c = static_cast<MidUploadChange*>(user);
    // Progress below 20 is let pass, and later events find changed set and leave the file alone.
    if (event == TFTP_EVENT_PROGRESS && value >= 20 && !c->changed) {
        c->changed = true;
        c->change(c->file);
    }
    return 0;
}

// These uploads run in the test's own process, because a child's write to changed would not be
// seen here.
TEST_F(BadLocalFile, ASourceThatChangesMidUploadNeverEndsInSuccess) {
    // 204805 bytes. The cases resize this to 102400, 0, 153603 and 307200; growing appends zero
    // bytes, so there the original content is intact and the upload must fail all the same.
    const auto content = PatternBytes(200 * 1024 + 5);
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"truncated to half", [](const fs::path& f) { fs::resize_file(f, 100 * 1024); }},
        {"truncated to nothing", [](const fs::path& f) { fs::resize_file(f, 0); }},
        {"cut at an odd place", [](const fs::path& f) { fs::resize_file(f, 150 * 1024 + 3); }},
        {"grown", [](const fs::path& f) { fs::resize_file(f, 300 * 1024); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Writes the file anew, which undoes the resize of the case before.
        MidUploadChange change{dir_.Write("image.bin", content), c.change};
        const int result = Put(change.file, ChangeAtFirstProgress, &change);
        // Without a change on the way, the result would say nothing about this case.
        ASSERT_TRUE(change.changed);
        EXPECT_EQ(result, TFTP_RESULT_LOCAL_READ_FAILED) << tftp_result_text(result);
    }
}

TEST_F(BadLocalFile, ASourceDeletedMidUploadIsSentAsItWasOpened) {
    // The open file outlives its name here; either it all goes, or the upload fails.
    const auto content = PatternBytes(200 * 1024 + 5);
    MidUploadChange change{dir_.Write("image.bin", content),
                           [](const fs::path& f) { fs::remove(f); }};
    const int result = Put(change.file, ChangeAtFirstProgress, &change);
    ASSERT_TRUE(change.changed);
    if (result == TFTP_OK) {
        // Success counts only if the server holds every byte of the deleted file.
        EXPECT_TRUE(ReadAll(server_.folder() / kRemote) == content);
    } else {
        EXPECT_EQ(result, TFTP_RESULT_LOCAL_READ_FAILED) << tftp_result_text(result);
    }
}

TEST_F(BadLocalFile, UnwritableDownloadDestinationsEndWithAFailure) {
    // The remote file exists, so a failure comes from the destination and not from the request.
    Served(5000);
    const fs::path fifo = dir_.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        const char* why;
        fs::path path;
        int result;
    } cases[] = {
        {"a folder", dir_.path(), TFTP_RESULT_NOT_REGULAR_FILE},
        {"in a missing folder", dir_.path() / "none" / "x.bin", TFTP_RESULT_LOCAL_WRITE},
        {"a pipe that nobody reads: opening it must not wait for a reader", fifo,
         TFTP_RESULT_NOT_REGULAR_FILE},
        {"/dev/full: a device is replaced by nothing", "/dev/full", TFTP_RESULT_NOT_REGULAR_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const int result = Isolated([&c] { return Get(c.path, "served.bin"); });
        EXPECT_EQ(result, c.result) << tftp_result_text(result);
    }
}

// A download put in place of a file keeps what the old file allowed, as writing into it did.
TEST_F(BadLocalFile, ADownloadKeepsThePermissionsOfTheFileItReplaces) {
    Served(3000);
    // Relies on PatternBytes giving the same bytes for the same size, as Served wrote them.
    const auto content = PatternBytes(3000);
    const fs::path target = dir_.Write("script.sh", PatternBytes(10));
    // 0700 + 0040 + 0010 = 0750, a mode that a newly created file would not get by default, as it
    // has execute bits.
    const auto mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    fs::permissions(target, mode);
    EXPECT_EQ(Get(target, "served.bin"), TFTP_OK);
    EXPECT_TRUE(ReadAll(target) == content);
    EXPECT_EQ(fs::status(target).permissions(), mode);
}

TEST_F(BadLocalFile, DownloadOntoAFullDiskEndsWithTheWriteFailure) {
    // 307200 bytes against a disk of 65536, so the space runs out long before the download ends.
    Served(300 * 1024);
    const fs::path tiny = dir_.path() / "tiny";
    // Made before the child starts, as a mount needs an existing folder.
    fs::create_directory(tiny);
    constexpr int kNoMount = -1000001;
    std::string why;
    const IsolatedResult r = RunIsolated(CLONE_NEWNS, kTimeLimitS, [&] {
        // A 64 KiB file system of its own, seen by this child only.
        if (!MountTinyTmpfs(tiny.string(), "64k", &why)) {
            return kNoMount;
        }
        return Get(tiny / "copy.bin", "served.bin");
    });
    // Either step may be refused without root: the namespace or the mount in it. The value means
    // something only with kDone.
    if (r.status == IsolatedResult::kNoNamespace ||
        (r.status == IsolatedResult::kDone && r.value == kNoMount)) {
        GTEST_SKIP() << "no private mount namespace for a tiny file system (needs root): " << r.why;
    }
    ASSERT_EQ(r.status, IsolatedResult::kDone) << "the download hung or crashed";
    EXPECT_EQ(r.value, TFTP_RESULT_LOCAL_WRITE_FAILED) << tftp_result_text(r.value);
}

}  // namespace
