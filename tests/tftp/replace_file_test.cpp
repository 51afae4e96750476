// The one write-then-rename on every platform: the target changes only at the commit, whole,
// and nothing but the target is left in its folder, whichever way a replacement ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tftp.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

int WriteWhole(const fs::path& target, const std::vector<unsigned char>& bytes) {
    return tftp_write_file_whole(target.u8string().c_str(), bytes.data(), bytes.size());
}

TEST(Replacement, PutsTheNewContentInPlaceWholeAndLeavesOnlyTheTarget) {
    struct Case {
        const char* why;
        size_t old_size;  // 0: no file there before
        size_t new_size;
    } cases[] = {
        {"a new file", 0, 3000},
        {"a longer file replaced by a shorter one", 70000, 513},
        {"a file replaced by an empty one", 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        const fs::path target = dir.path() / "report.json";
        if (c.old_size > 0) {
            dir.Write("report.json", PatternBytes(c.old_size, 2));
        }
        const auto content = PatternBytes(c.new_size);
        EXPECT_EQ(WriteWhole(target, content), TFTP_OK);
        EXPECT_TRUE(ReadAll(target) == content);
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"report.json"});
    }
}

TEST(Replacement, ATargetThatCannotBeReplacedFailsAtBeginWithNothingCreated) {
    TempDir dir;
    const fs::path file = dir.Write("file.bin", PatternBytes(10));
    fs::create_directory(dir.path() / "folder");
    struct Case {
        const char* why;
        fs::path target;
        int result;
    } cases[] = {
        {"in a missing folder", dir.path() / "none" / "report.json", TFTP_RESULT_LOCAL_WRITE},
        {"below a file", file / "report.json", TFTP_RESULT_LOCAL_WRITE},
        {"a folder", dir.path() / "folder", TFTP_RESULT_NOT_REGULAR_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        tftp_replacement r;
        EXPECT_EQ(tftp_replace_begin(c.target.u8string().c_str(), &r), c.result);
        EXPECT_EQ(r.file, nullptr);
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"file.bin", "folder"}));
        EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
    }
    tftp_replacement r;
    EXPECT_EQ(tftp_replace_begin(nullptr, &r), TFTP_RESULT_LOCAL_WRITE);
}

// What a long run does with its report: the file is created first, so a target that cannot be
// written is found before the run; until the commit the old report is what a reader finds.
TEST(Replacement, TheOldFileStaysUntilTheCommitAndAfterAnAbandon) {
    TempDir dir;
    const auto old_content = PatternBytes(2000, 3);
    const fs::path target = dir.Write("report.json", old_content);
    const std::string path = target.u8string();
    const auto content = PatternBytes(5000);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "abandoned");
        tftp_replacement r;
        ASSERT_EQ(tftp_replace_begin(path.c_str(), &r), TFTP_OK);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), r.file), content.size());
        EXPECT_TRUE(ReadAll(target) == old_content);
        if (commit) {
            EXPECT_EQ(tftp_replace_commit(&r, path.c_str()), TFTP_OK);
        } else {
            tftp_replace_abandon(&r);
        }
        EXPECT_TRUE(ReadAll(target) == (commit ? content : old_content));
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"report.json"});
    }
}

// A front end's signal handler removes the temporary files and ends the process; should the
// process go on instead, the replacement fails as a whole and the old file stays.
TEST(Replacement, ACommitAfterTheTemporaryFilesWereRemovedFailsAndKeepsTheOldFile) {
    TempDir dir;
    const auto old_content = PatternBytes(100, 4);
    const fs::path target = dir.Write("report.json", old_content);
    const std::string path = target.u8string();
    tftp_replacement r;
    ASSERT_EQ(tftp_replace_begin(path.c_str(), &r), TFTP_OK);
    std::fputs("{}", r.file);
    tftp_remove_temporary_files();
    EXPECT_EQ(tftp_replace_commit(&r, path.c_str()), TFTP_RESULT_LOCAL_WRITE_FAILED);
    EXPECT_TRUE(ReadAll(target) == old_content);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"report.json"});
}

}  // namespace

#ifndef _WIN32
// While it is written the temporary file is this user's alone; at the commit the target gets
// the old file's permissions, or a new file's default. The set-user-ID, set-group-ID and sticky
// bits belonged to the old content: new content from a device or a run does not inherit them.
TEST(Replacement, TheTemporaryFileIsThisUsersAloneUntilTheDataIsIn) {
    struct Case {
        const char* why;
        int old_mode;  // -1: no file there before
        fs::perms expected;
    } cases[] = {
        {"a file readable by everyone keeps that", 0644,
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
             fs::perms::others_read},
        {"a file of its owner alone stays so", 0600,
         fs::perms::owner_read | fs::perms::owner_write},
        {"a set-ID program's bits are not carried over", 06755,
         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
             fs::perms::others_read | fs::perms::others_exec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        const fs::path target = dir.path() / "report.json";
        dir.Write("report.json", PatternBytes(10));
        fs::permissions(target, static_cast<fs::perms>(c.old_mode));
        tftp_replacement r;
        ASSERT_EQ(tftp_replace_begin(target.u8string().c_str(), &r), TFTP_OK);
        std::fputs("{}", r.file);
        for (const std::string& name : Names(dir.path())) {
            if (name != "report.json") {
                EXPECT_EQ(fs::status(dir.path() / name).permissions() & fs::perms::all,
                          fs::perms::owner_read | fs::perms::owner_write)
                    << name << " is open to others while it is written";
            }
        }
        ASSERT_EQ(tftp_replace_commit(&r, target.u8string().c_str()), TFTP_OK);
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, c.expected);
    }
}
#endif
