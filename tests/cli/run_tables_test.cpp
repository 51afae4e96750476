// What the terminal shows of a run of many devices: one line per device while it runs, and the
// table of results after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices_overview.h"
#include "run_report.h"
#include "summary_table.h"

namespace {

// The results are the report's outcome names, so that the table and the report say the same.
TEST(SummaryTable, OneRowPerDeviceThenTheCount) {
    std::vector<DeviceRecord> devices(2);
    devices[0].address = "10.0.0.1";
    devices[0].updated = true;
    devices[0].outcome = "updated";
    devices[0].message = "Firmware updated.";
    devices[0].seconds = 86400.75;
    devices[1].address = "10.0.0.2:6969";
    devices[1].outcome = "timed-out";
    devices[1].code = 13;
    devices[1].message = "Communication with the device timed out.";
    devices[1].seconds = 16.04;
    EXPECT_EQ(FormatSummaryTable(devices),
              "address        result     message                                   seconds\n"
              "10.0.0.1       updated    Firmware updated.                         86400.8\n"
              "10.0.0.2:6969  timed-out  Communication with the device timed out.     16.0\n"
              "1 of 2 devices updated.\n");
}

// What a device sent and what an addresses file held is shown escaped, and the columns line up
// by what a terminal shows: "gerät" is five columns in six bytes, "固件" four in six.
TEST(SummaryTable, ForeignTextIsEscapedAndAlignedByColumns) {
    std::vector<DeviceRecord> devices(3);
    devices[0].address = "gerät";
    devices[0].outcome = "failed";
    devices[0].message = "\x1b[2J\x1b[31mDisk full";
    devices[1].address = "固件:69";
    devices[1].outcome = "updated";
    devices[1].updated = true;
    devices[1].message = "Firmware updated.";
    devices[2].address = "\x1b[31mdev";
    devices[2].outcome = "unknown-host";
    devices[2].message = "Not found.";
    EXPECT_EQ(FormatSummaryTable(devices),
              "address      result        message                   seconds\n"
              "gerät        failed        \\x1b[2J\\x1b[31mDisk full      0.0\n"
              "固件:69      updated       Firmware updated.             0.0\n"
              "\\x1b[31mdev  unknown-host  Not found.                    0.0\n"
              "1 of 3 devices updated.\n");
}

TEST(DevicesOverview, OneLinePerDeviceWithinTheWidth) {
    struct Case {
        DeviceState state;
        int percent;
        int retry;
        const char* line;
    } cases[] = {
        {DeviceState::kWaiting, -1, 0, "10.0.0.1:6969        waiting"},
        {DeviceState::kUploading, 7, 0, "10.0.0.1:6969    7%  uploading"},
        {DeviceState::kRetrying, 40, 3, "10.0.0.1:6969   40%  no answer; retry 3 of 15"},
        {DeviceState::kDone, 100, 0, "10.0.0.1:6969  100%  done"},
        {DeviceState::kFailed, 40, 0, "10.0.0.1:6969   40%  failed"},
        {DeviceState::kQueued, -1, 0, "10.0.0.1:6969        queued"},
        {DeviceState::kSkipped, -1, 0, "10.0.0.1:6969        skipped"},
        {DeviceState::kInterrupted, 40, 0, "10.0.0.1:6969   40%  interrupted"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            DevicesOverview::FormatLine("10.0.0.1:6969", 8, c.state, c.percent, c.retry, 15, 80),
            c.line);
    }
    EXPECT_EQ(DevicesOverview::FormatLine("10.0.0.1", 13, DeviceState::kDone, 100, 0, 15, 80),
              "10.0.0.1       100%  done");
    // The adaptive timer has no set number of resends.
    EXPECT_EQ(DevicesOverview::FormatLine("10.0.0.1", 8, DeviceState::kRetrying, 40, 3, 0, 80),
              "10.0.0.1   40%  no answer; resend 3");
    EXPECT_EQ(DevicesOverview::FormatLine("10.0.0.1", 13, DeviceState::kDone, 100, 0, 15, 12),
              "10.0.0.1   ");
    EXPECT_EQ(DevicesOverview::FormatEvent("10.0.0.1", DeviceState::kRetrying, 2, 15, ""),
              "10.0.0.1: no answer; retry 2 of 15");
    EXPECT_EQ(DevicesOverview::FormatEvent("10.0.0.1", DeviceState::kRetrying, 2, 0, ""),
              "10.0.0.1: no answer; resend 2");
    EXPECT_EQ(DevicesOverview::FormatEvent("10.0.0.1", DeviceState::kFailed, 0, 15, "Why."),
              "10.0.0.1: failed: Why.");
    EXPECT_EQ(DevicesOverview::FormatEvent("10.0.0.1", DeviceState::kSkipped, 0, 15, "Why."),
              "10.0.0.1: skipped: Why.");
}

// An address from a file and a device's message cannot steer the terminal; an address is padded
// and cut by the columns it takes, never inside a character.
TEST(DevicesOverview, ForeignTextIsEscapedAndFittedByColumns) {
    struct Case {
        const char* why;
        std::string line;
        std::string expected;
    } cases[] = {
        {"escaped address",
         DevicesOverview::FormatLine("\x1b[2Jdev", 4, DeviceState::kDone, 100, 0, 15, 80),
         "\\x1b[2Jdev  100%  done"},
        {"padded by columns",
         DevicesOverview::FormatLine("固件", 6, DeviceState::kDone, 100, 0, 15, 80),
         "固件    100%  done"},
        {"cut between characters",
         DevicesOverview::FormatLine("Ωμέγα-Ωμέγα", 11, DeviceState::kDone, 100, 0, 15, 9),
         "Ωμέγα-Ωμ"},
        {"a wide character that does not fit is left out whole",
         DevicesOverview::FormatLine("a固件", 5, DeviceState::kDone, 100, 0, 15, 5), "a固"},
        {"plain line of a failure",
         DevicesOverview::FormatEvent("dev\r\n", DeviceState::kFailed, 0, 15,
                                      "Reported: \x1b[31mno\x1b[0m"),
         "dev\\x0d\\x0a: failed: Reported: \\x1b[31mno\\x1b[0m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.line, c.expected) << c.why;
    }
}

}  // namespace
