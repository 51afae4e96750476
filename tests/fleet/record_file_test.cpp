// A site's records: each run's file named by the second it began and a number, ordered by both,
// and never written in place of another file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record_file.h"
#include "record_names.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end(), RecordRunsBefore);
    return names;
}

// The runs of one second by their number (which their text does not sort), then the next second;
// a name of no run of ours sorts by its text.
TEST(FleetRecordNames, RunsGoByTheirSecondThenTheirNumber) {
    const std::chrono::system_clock::time_point began(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::milliseconds(1797332028123)));
    const std::string stamp = RecordStamp(began);
    EXPECT_EQ(stamp, "20261215T105348Z");
    EXPECT_EQ(RecordName(stamp, 0), "20261215T105348Z.json");
    EXPECT_EQ(RecordName(stamp, 10), "20261215T105348Z-10.json");

    const std::vector<std::string> in_order = {
        "20261215T105348Z.json",    "20261215T105348Z-1.json", "20261215T105348Z-2.json",
        "20261215T105348Z-10.json", "20261215T105349Z.json",   "notes.json",
    };
    std::vector<std::string> sorted = in_order;
    std::reverse(sorted.begin(), sorted.end());
    std::sort(sorted.begin(), sorted.end(), RecordRunsBefore);
    EXPECT_EQ(sorted, in_order);
    EXPECT_TRUE(IsRecordName("20261215T105348Z.JSON"));
    EXPECT_FALSE(IsRecordName("20261215T105348Z.json.4242.0.part"));
}

// Runs of one second each take a name of their own, past a file of that name that is somebody
// else's; the records folder is made when it is missing; a record never written leaves nothing.
TEST(FleetRecordFile, EachRunGetsANewFileOfItsOwn) {
    TempDir dir;
    const fs::path folder = dir.path() / "site" / "records";
    const auto began = std::chrono::system_clock::now();
    const std::string stamp = RecordStamp(began);
    std::string error;
    bool made = false;

    RunRecordFile first;
    ASSERT_TRUE(first.Open(folder.u8string(), began, &made, &error)) << error;
    EXPECT_TRUE(made);
    EXPECT_EQ(first.name(), RecordName(stamp, 0));
    std::ofstream(folder / RecordName(stamp, 1), std::ios::binary) << "the operator's own";

    RunRecordFile second;
    ASSERT_TRUE(second.Open(folder.u8string(), began, &made, &error)) << error;
    EXPECT_FALSE(made);
    EXPECT_EQ(second.name(), RecordName(stamp, 2));
    {
        RunRecordFile unwritten;
        ASSERT_TRUE(unwritten.Open(folder.u8string(), began, &made, &error)) << error;
        EXPECT_EQ(unwritten.name(), RecordName(stamp, 3));
    }

    RunReport run;
    run.model = "Kel Ora NX";
    run.skipped_by_record = {"10.0.0.1"};
    ASSERT_TRUE(second.Write(run, &error)) << error;
    ASSERT_TRUE(first.Write(run, &error)) << error;
    EXPECT_EQ(Names(folder), (std::vector<std::string>{RecordName(stamp, 0), RecordName(stamp, 1),
                                                       RecordName(stamp, 2)}));
    EXPECT_EQ(ReadText(folder / RecordName(stamp, 1)), "the operator's own");
    EXPECT_EQ(nlohmann::json::parse(ReadText(fs::u8path(first.path())))["skipped_by_record"],
              nlohmann::json::array({"10.0.0.1"}));

    // Something other than a folder where the records should be.
    RunRecordFile nowhere;
    EXPECT_FALSE(nowhere.Open((folder / RecordName(stamp, 1)).u8string(), began, &made, &error));
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
}

}  // namespace
