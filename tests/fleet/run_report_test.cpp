// The run's report: its JSON, its times, its file written whole in place of the last one, and
// an earlier report read back for a second pass.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "earlier_report.h"
#include "run_report.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RunReport SampleRun() {
    RunReport run;
    run.image_path = "fw/Ωμέγα.bin";
    run.image_known = true;
    run.image_size = 3;
    run.image_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    run.model = "Kel Ora NX";
    run.signature = "KEL-ORA-NX";
    DeviceRecord d;
    d.address = "10.0.0.1";
    d.updated = true;
    d.outcome = "updated";
    d.message = "Firmware updated.";
    d.start = std::chrono::system_clock::time_point(std::chrono::milliseconds(1500));
    d.end = std::chrono::system_clock::time_point(std::chrono::milliseconds(86400000 + 2250));
    d.seconds = 86400.75;
    d.bytes_sent = 3;
    run.devices.push_back(d);
    d.address = "10.0.0.2:6969";
    d.updated = false;
    d.outcome = "timed-out";
    d.code = 13;
    d.message = "Communication with the device timed out.";
    d.seconds = 16.04;
    d.bytes_sent = 0;
    run.devices.push_back(d);
    return run;
}

TEST(RunReport, SaysWhatWasDoneAsJson) {
    const nlohmann::json json = nlohmann::json::parse(RunReportJson(SampleRun()));
    EXPECT_EQ(json["tool"], "vennic-cli");
    EXPECT_EQ(json["image"]["path"], "fw/Ωμέγα.bin");
    EXPECT_EQ(json["image"]["size"], 3);
    EXPECT_EQ(json["model"]["signature"], "KEL-ORA-NX");
    ASSERT_EQ(json["devices"].size(), 2u);
    const nlohmann::json& second = json["devices"][1];
    EXPECT_EQ(second["address"], "10.0.0.2:6969");
    EXPECT_EQ(second["result"], "timed-out");
    EXPECT_EQ(second["code"], 13);
    EXPECT_EQ(second["message"], "Communication with the device timed out.");
    EXPECT_EQ(second["start"], "1970-01-01T00:00:01.500Z");
    EXPECT_EQ(second["end"], "1970-01-02T00:00:02.250Z");
    EXPECT_EQ(second["bytes_sent"], 0);
    EXPECT_DOUBLE_EQ(second["duration_seconds"].get<double>(), 16.04);
    EXPECT_TRUE(json["refused"].is_null());

    // An image that could not be read, a model that is not in the table: nulls, not guesses.
    RunReport unknown = SampleRun();
    unknown.image_known = false;
    unknown.signature.clear();
    const nlohmann::json partial = nlohmann::json::parse(RunReportJson(unknown));
    EXPECT_TRUE(partial["image"]["size"].is_null());
    EXPECT_TRUE(partial["image"]["sha256"].is_null());
    EXPECT_TRUE(partial["model"]["signature"].is_null());
}

// Times in the report are UTC by the Gregorian calendar, leap days and the years before 1970
// included, worked out without the platform's calendar.
TEST(RunReport, TimesAreIsoUtc) {
    struct Case {
        long long millis;  // since 1970-01-01T00:00:00Z
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {4107542399999, "2100-02-28T23:59:59.999Z"},
        {1797332028123, "2026-12-15T10:53:48.123Z"},
        {1709251199000, "2024-02-29T23:59:59.000Z"},
    };
    for (const Case& c : cases) {
        const std::chrono::system_clock::time_point instant(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::milliseconds(c.millis)));
        EXPECT_EQ(IsoUtc(instant), c.text) << c.millis;
    }
}

TEST(RunReport, IsWrittenWholeOrNotAtAll) {
    TempDir dir;
    const fs::path target = dir.path() / "report.json";
    {
        std::ofstream old(target);
        old << "the previous run's report";
    }
    std::string error;
    ASSERT_TRUE(WriteRunReport(target.u8string(), SampleRun(), &error)) << error;
    EXPECT_EQ(ReadText(target), RunReportJson(SampleRun()));

    const fs::path nowhere = dir.path() / "no such folder" / "report.json";
    EXPECT_FALSE(WriteRunReport(nowhere.u8string(), SampleRun(), &error));
    EXPECT_EQ(error.rfind("the report cannot be written to \"" + nowhere.u8string() + "\": ", 0),
              0u)
        << error;
    // Nothing but the one report stands in the folder: no temporary file was left behind.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "report.json");
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

// The report's file is made ready before the run and replaces the old one only when written;
// a run that ends without writing it leaves the old one and no temporary file.
TEST(RunReport, FileIsReadyBeforeTheRunAndReplacedOnlyWhenWritten) {
    TempDir dir;
    const fs::path target = dir.path() / "report.json";
    {
        std::ofstream old(target);
        old << "the previous run's report";
    }
    std::string error;
    {
        RunReportFile unwritten;
        ASSERT_TRUE(unwritten.Open(target.u8string(), &error)) << error;
        EXPECT_EQ(ReadText(target), "the previous run's report");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadText(target), "the previous run's report");

    RunReport refused = SampleRun();
    refused.refusal = "the addresses file \"x.txt\" names no device";
    RunReportFile file;
    ASSERT_TRUE(file.Open(target.u8string(), &error)) << error;
    ASSERT_TRUE(file.Write(refused, &error)) << error;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(nlohmann::json::parse(ReadText(target))["refused"], refused.refusal);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    RunReportFile nowhere;
    EXPECT_FALSE(nowhere.Open((dir.path() / "absent" / "r.json").u8string(), &error));
    EXPECT_NE(error.find("no file can be created in its folder"), std::string::npos) << error;
}

std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// A second pass takes from an earlier report the devices that were not updated, in its order,
// and what that run sent; anything that is not such a report is refused with its name.
TEST(EarlierReport, DevicesNotUpdatedAndWhatWasSent) {
    TempDir dir;
    RunReport first = SampleRun();
    DeviceRecord skipped = first.devices[1];
    skipped.address = "10.0.0.3";
    skipped.outcome = kResultSkipped;
    first.devices.push_back(skipped);
    const fs::path earlier = dir.Write("first.json", Bytes(RunReportJson(first)));
    EarlierRun run;
    std::string error;
    ASSERT_TRUE(ReadEarlierRun(earlier.u8string(), &run, &error)) << error;
    EXPECT_EQ(run.devices, (std::vector<std::string>{"10.0.0.2:6969", "10.0.0.3"}));
    EXPECT_EQ(run.image_sha256, first.image_sha256);
    EXPECT_EQ(run.model, "Kel Ora NX");

    const struct {
        const char* why;
        const char* content;
    } refused[] = {
        {"not JSON", "{\"tool\": \"vennic-cli\", "},
        {"another tool's", R"({"tool": "other", "devices": []})"},
        {"no devices", R"({"tool": "vennic-cli"})"},
        {"a device without a result", R"({"tool": "vennic-cli", "devices": [{"address": "a"}]})"},
        {"a list, not a report", "[1, 2]"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        const fs::path path = dir.Write("bad.json", Bytes(c.content));
        EXPECT_FALSE(ReadEarlierRun(path.u8string(), &run, &error));
        EXPECT_NE(error.find(path.u8string()), std::string::npos) << error;
    }
    EXPECT_FALSE(ReadEarlierRun((dir.path() / "absent.json").u8string(), &run, &error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;

    // A file far larger than any run's report is refused before it is read, not read whole
    // into memory (a file with a hole: it takes no room on the disk).
    const fs::path huge =
        dir.Write("huge.json", Bytes("{\"tool\": \"vennic-cli\", \"devices\": []}"));
    fs::resize_file(huge, std::uintmax_t{1} << 30);
    EXPECT_FALSE(ReadEarlierRun(huge.u8string(), &run, &error));
    EXPECT_NE(error.find("too large to be a report"), std::string::npos) << error;
}

}  // namespace
