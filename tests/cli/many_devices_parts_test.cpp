// The parts of an update of many devices that need no device: the addresses file and the
// duplicates, the lines between the processes, the digest, the report and the tables. Runs on
// Linux and, under Wine, on Windows, where the digest comes from the system's CNG.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After the sockets headers: the interface functions need their types.
#include <iphlpapi.h>
#else
#include <net/if.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "address_list.h"
#include "device_address.h"
#include "device_upload_command.h"
#include "devices_overview.h"
#include "earlier_report.h"
#include "run_report.h"
#include "sha256.h"
#include "summary_table.h"
#include "temp_dir.h"
#include "transfer_options.h"
#include "update_command.h"
#include "update_message.h"
#include "upload_events.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test vectors of FIPS 180-2, the long one fed in uneven pieces.
TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        Sha256 hash;
        hash.Add(c.input.data(), c.input.size());
        EXPECT_EQ(hash.HexDigest(), c.digest) << c.input;
    }
    Sha256 million;
    const std::string piece(999, 'a');
    for (size_t left = 1000000; left > 0;) {
        const size_t n = left < piece.size() ? left : piece.size();
        million.Add(piece.data(), n);
        left -= n;
    }
    EXPECT_EQ(million.HexDigest(),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    TempDir dir;
    const fs::path file = dir.Write("abc", {'a', 'b', 'c'});
    FILE* stream = std::fopen(file.string().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Sha256OfStream(stream),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::fclose(stream);
}

TEST(AddressesFile, CommentsBlanksAndLineEndsAreNotAddresses) {
    TempDir dir;
    const std::string text =
        "\xEF\xBB\xBF# the line, after UTF-8's byte order mark\n"
        "\n"
        "10.0.0.1\n"
        "  10.0.0.2:6969  \r\n"
        "\t# indented comment\n"
        "   \n"
        "device-3   # after an address\n"
        "ger\xC3\xA4t.local # \xCE\xA9\n"  // UTF-8 beyond ASCII
        "10.0.0.4";                        // no line end at the end
    const fs::path file =
        dir.Write("devices.txt", std::vector<unsigned char>(text.begin(), text.end()));
    std::vector<std::string> addresses = {"given first"};
    std::string error;
    ASSERT_TRUE(ReadAddressesFile(file.u8string(), &addresses, &error)) << error;
    EXPECT_EQ(addresses, (std::vector<std::string>{"given first", "10.0.0.1", "10.0.0.2:6969",
                                                   "device-3", "ger\xC3\xA4t.local", "10.0.0.4"}));

    for (const fs::path& unreadable : {dir.path() / "missing.txt", dir.path()}) {
        SCOPED_TRACE(unreadable.u8string());
        addresses.clear();
        EXPECT_FALSE(ReadAddressesFile(unreadable.u8string(), &addresses, &error));
        EXPECT_EQ(error, "the addresses file \"" + unreadable.u8string() + "\" cannot be read");
        EXPECT_TRUE(addresses.empty());
    }

    const std::vector<unsigned char> utf16 = {0xFF, 0xFE, '1', 0, '0', 0, '\n', 0};
    const fs::path wide = dir.Write("wide.txt", utf16);
    addresses.clear();
    EXPECT_FALSE(ReadAddressesFile(wide.u8string(), &addresses, &error));
    EXPECT_EQ(error,
              "the addresses file \"" + wide.u8string() + "\" is in UTF-16; save it as UTF-8");
    EXPECT_TRUE(addresses.empty());

    // A line that shows otherwise than it reads, in its address or its comment, is refused
    // naming the line, and no device of the file is taken.
    const std::string not_utf8 = "is not UTF-8; save the file as UTF-8";
    const std::string bidi = "), which shows text in another order than it reads";
    const std::string bidi_control = "holds a bidirectional control character (";
    const std::string blank = "holds a blank other than space and tab (";
    const std::string control = "holds a control character (";
    const std::string in_comment = ") in its comment, which can change what the line shows";
    const struct {
        const char* why;
        std::string text;
        int line;
        std::string says;
    } deceptive[] = {
        {"a byte outside UTF-8", "10.0.0.1\nde\xC3vice:6901\n", 2, not_utf8},
        {"an overlong form", "# ok\n\xC0\xAE\n", 2, not_utf8},
        {"a surrogate", "\xED\xA0\x80\n", 1, not_utf8},
        {"right-to-left override",
         "# 1\n\n\xE2\x80\xAE"
         "5.0.0.01\n",
         3, bidi_control + "U+202E" + bidi},
        {"left-to-right mark in a comment", "10.0.0.1 # \xE2\x80\x8E\n", 1,
         bidi_control + "U+200E" + bidi},
        {"isolate",
         "\xE2\x81\xA6"
         "10.0.0.1\n",
         1, bidi_control + "U+2066" + bidi},
        {"Arabic letter mark", "10.0.0.1\xD8\x9C\n", 1, bidi_control + "U+061C" + bidi},
        {"no-break space before the address",
         "\xC2\xA0"
         "10.0.0.1\n",
         1, blank + "U+00A0)"},
        {"ideographic space after it", "10.0.0.1\xE3\x80\x80\n", 1, blank + "U+3000)"},
        {"zero-width space inside",
         "10.0.\xE2\x80\x8B"
         "0.1\n",
         1, blank + "U+200B)"},
        {"byte order mark after the start",
         "10.0.0.1\n\xEF\xBB\xBF"
         "10.0.0.2\n",
         2, blank + "U+FEFF)"},
        {"form feed", "10.0.0.1\f\n", 1, blank + "U+000C)"},
        {"carriage return inside a line", "10.0.0.1\r10.0.0.2\r\n", 1, blank + "U+000D)"},
        // A terminal redraws the line: "cat" shows 127.0.0.2 where 127.0.0.1 is read.
        {"backspaces in a comment", "127.0.0.1:6970#\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b127.0.0.2:6970\n",
         1, control + "U+0008" + in_comment},
        {"an escape sequence in a comment", "10.0.0.1\n10.0.0.3 #\x1B[2K\x1B[1G\n", 2,
         control + "U+001B" + in_comment},
        {"a C1 control in a comment",
         "10.0.0.1 # \xC2\x9B"
         "2K\n",
         1, control + "U+009B" + in_comment},
    };
    for (const auto& c : deceptive) {
        SCOPED_TRACE(c.why);
        const fs::path path =
            dir.Write("deceptive.txt", std::vector<unsigned char>(c.text.begin(), c.text.end()));
        addresses = {"given first"};
        EXPECT_FALSE(ReadAddressesFile(path.u8string(), &addresses, &error));
        EXPECT_EQ(error, "line " + std::to_string(c.line) + " of the addresses file \"" +
                             path.u8string() + "\" " + c.says);
        EXPECT_EQ(addresses, std::vector<std::string>{"given first"});
    }

    // A file larger than any list of devices is refused before it is read.
    const fs::path huge = dir.Write("huge.txt", {'1', '0', '.', '0', '.', '0', '.', '1', '\n'});
    fs::resize_file(huge, (uintmax_t{256} << 20) + 1);
    addresses = {"given first"};
    EXPECT_FALSE(ReadAddressesFile(huge.u8string(), &addresses, &error));
    EXPECT_EQ(error, "the addresses file \"" + huge.u8string() +
                         "\" is too large to be a list of devices");
    EXPECT_EQ(addresses, std::vector<std::string>{"given first"});
}

// An interface of this machine by its name and by its number, either of which a zone may give;
// false where the system names none that a zone can spell.
bool AnInterface(std::string* name, std::string* number) {
    for (unsigned index = 1; index < 1000; ++index) {
        char text[IF_NAMESIZE + 1] = {};
        if (if_indextoname(index, text) != nullptr &&
            IsIpv6AddressText(std::string("::1%") + text)) {
            *name = text;
            *number = std::to_string(index);
            return true;
        }
    }
    return false;
}

TEST(AddressesFile, DuplicatesAreTheSameDeviceHoweverSpelt) {
    struct Case {
        std::vector<std::string> addresses;
        std::string says;  // empty: no duplicate
    };
    std::vector<Case> cases = {
        {{"10.0.0.1", "10.0.0.2", "10.0.0.1:6969"}, ""},
        {{"10.0.0.1", "10.0.0.2", "10.0.0.1"}, "the address \"10.0.0.1\" is given more than once"},
        {{"10.0.0.5", "10.0.0.005:69"},
         "the addresses \"10.0.0.5\" and \"10.0.0.005:69\" name the same device"},
        {{"Device-A", "device-a:0"},
         "the addresses \"Device-A\" and \"device-a:0\" name the same device"},
        {{"device-a:70", "device-a"}, ""},
        // IPv6: any spelling of the address, brackets or none, port 69 written or not.
        {{"[::1]", "[0:0::1]:69"},
         "the addresses \"[::1]\" and \"[0:0::1]:69\" name the same device"},
        {{"::1", "[::1]:69"}, "the addresses \"::1\" and \"[::1]:69\" name the same device"},
        {{"[2001:DB8::5]:6969", "[2001:db8:0:0:0:0:0:5]:6969"},
         "the addresses \"[2001:DB8::5]:6969\" and \"[2001:db8:0:0:0:0:0:5]:6969\" name the same "
         "device"},
        {{"[::ffff:10.0.0.5]", "10.0.0.5:69"},
         "the addresses \"[::ffff:10.0.0.5]\" and \"10.0.0.5:69\" name the same device"},
        {{"[::1]:6969", "::1", "[::2]:6969", "127.0.0.1:6969"}, ""},
        {{"[fe80::1%eth0]", "[fe80::1%eth1]"}, ""},
        {{"[fe80::1%eth0]", "fe80::1%eth0"},
         "the addresses \"[fe80::1%eth0]\" and \"fe80::1%eth0\" name the same device"},
        // "::1:69" is an address of its own, not port 69 of ::1.
        {{"::1:69", "[::1]:69"}, ""},
    };
    // A zone is the interface it names, by name or by number, as the upload looks it up.
    std::string name;
    std::string number;
    if (AnInterface(&name, &number)) {
        const std::string by_number = "[::1%" + number + "]:6902";
        const std::string by_name = "[::1%" + name + "]:6902";
        cases.push_back(
            {{by_number, by_name},
             "the addresses \"" + by_number + "\" and \"" + by_name + "\" name the same device"});
        cases.push_back({{"fe80::1%" + name, "[fe80::1%0" + number + "]:69"},
                         "the addresses \"fe80::1%" + name + "\" and \"[fe80::1%0" + number +
                             "]:69\" name the same device"});
    } else {
        std::printf("no interface whose name a zone can spell: the zone rows are left out\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addresses.back());
        EXPECT_EQ(FindDuplicateAddress(c.addresses), c.says);
    }
}

TEST(UploadEvents, EveryEventReadsBackAsWritten) {
    UploadEvent progress;
    progress.kind = UploadEvent::kProgress;
    progress.percent = 42;
    progress.bytes = 5000000000ull;
    UploadEvent retry;
    retry.kind = UploadEvent::kRetry;
    retry.retry = 3;
    UploadEvent end;
    end.kind = UploadEvent::kEnd;
    end.outcome = "failed";
    end.code = -65537;
    end.bytes = 1024;
    end.message =
        "Firmware update failed with error code 3. The device reported: Disk\r\nfull \\n\x1b[2J";
    for (const UploadEvent& sent : {UploadEvent(), progress, retry, end}) {
        const std::string line = FormatUploadEvent(sent);
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        UploadEvent got;
        ASSERT_TRUE(ParseUploadEvent(line, &got));
        EXPECT_EQ(got.kind, sent.kind);
        EXPECT_EQ(got.percent, sent.percent);
        EXPECT_EQ(got.bytes, sent.bytes);
        EXPECT_EQ(got.retry, sent.retry);
        EXPECT_EQ(got.outcome, sent.outcome);
        EXPECT_EQ(got.code, sent.code);
    }
    // The device's words arrive exactly, line ends and backslashes included.
    UploadEvent got;
    ASSERT_TRUE(ParseUploadEvent(FormatUploadEvent(end), &got));
    EXPECT_EQ(got.message, end.message);
    for (const char* line : {"", "hello", "progress", "progress x 1", "end updated", "retry"}) {
        EXPECT_FALSE(ParseUploadEvent(line, &got)) << line;
    }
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

// The results are the report's outcome names, so that the table and the report say the same.
TEST(SummaryTable, OneRowPerDeviceThenTheCount) {
    EXPECT_EQ(FormatSummaryTable(SampleRun().devices),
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

// Every option of the update command is either about the whole run or a transfer option, and
// every transfer option reaches each upload process with its value.
TEST(DeviceUploadArguments, ForwardEveryTransferOptionOfTheUpdateCommand) {
    const std::set<std::string> whole_run = {"--help",         "--address", "--addresses-file",
                                             "--file",         "--device",  "--jobs",
                                             "--report",       "--canary",  "--max-failures",
                                             "--retry-failed", "--dry-run", "--end-with-parent"};
    CLI::App app;
    const Command update = AddUpdateCommand(app);
    std::set<std::string> transfer_options;
    for (const CLI::Option* option : update.app->get_options()) {
        const std::string name = option->get_name();
        if (whole_run.count(name) == 0) {
            transfer_options.insert(name);
        }
    }
    const std::vector<std::string> names = TransferOptionNames();
    EXPECT_EQ(transfer_options, std::set<std::string>(names.begin(), names.end()))
        << "an option of update is neither about the whole run nor forwarded to the uploads";

    // A value other than the default for each, as an operator would type it.
    const std::map<std::string, std::string> typed = {
        {"--timeout-ms", "250"}, {"--retries", "7"},    {"--retransmit", "adaptive"},
        {"--windowsize", "16"},  {"--blksize", "1428"}, {"--rollover", "0"},
    };
    std::vector<std::string> command_line = {"update"};
    for (const std::string& name : names) {
        ASSERT_EQ(typed.count(name), 1u) << name << " has no value in this test";
        command_line.push_back(name);
        command_line.push_back(typed.at(name));
    }
    CLI::App parent;
    TransferSettings given;
    AddTransferOptions(parent.add_subcommand("update"), &given);
    std::vector<std::string> reversed(command_line.rbegin(), command_line.rend());
    ASSERT_NO_THROW(parent.parse(reversed));

    UpdateRequest request;
    request.firmware_path = "fw.bin";
    request.address = "10.0.0.1:6969";
    request.device_name = "Kel Ora NX";
    request.transfer = given;
    const std::vector<std::string> args = DeviceUploadArguments(request, tftp_file_identity());
    ASSERT_EQ(args[0], kDeviceUploadCommand);
    for (const auto& [name, value] : typed) {
        const auto at = std::find(args.begin(), args.end(), name);
        ASSERT_NE(at, args.end()) << name << " is not forwarded";
        ASSERT_NE(at + 1, args.end());
        EXPECT_EQ(*(at + 1), value) << name;
    }

    // The upload process understands what it is given, and reads back the same settings.
    CLI::App child;
    const Command upload = AddDeviceUploadCommand(child);
    reversed.assign(args.rbegin(), args.rend());
    EXPECT_NO_THROW(child.parse(reversed));
    EXPECT_TRUE(upload.app->parsed());
    EXPECT_TRUE(upload.app->remaining().empty());
    CLI::App again;
    TransferSettings read_back;
    AddTransferOptions(again.add_subcommand("x"), &read_back);
    std::vector<std::string> forwarded = TransferArguments(given);
    forwarded.insert(forwarded.begin(), "x");
    reversed.assign(forwarded.rbegin(), forwarded.rend());
    ASSERT_NO_THROW(again.parse(reversed));
    EXPECT_EQ(TransferArguments(read_back), TransferArguments(given));
}

// The command line's message adds the numbering to try where the block after 65535 is the
// likely cause; the window's sentence stays as it is.
TEST(UpdateMessage, NamesTheRolloverToTryWhereTheNumberingIsTheLikelyCause) {
    const struct {
        int result;
        const char* message;
    } cases[] = {
        {TFTP_RESULT_SILENT_ROLLOVER_ONE,
         "Communication with the device timed out. It fell silent at the block after 65535, which "
         "it likely numbers 1; try --rollover 1."},
        {TFTP_RESULT_SILENT_ROLLOVER_ZERO,
         "Communication with the device timed out. It fell silent at the block after 65535, which "
         "it likely numbers 0; try --rollover 0."},
        {TFTP_RESULT_ROLLOVER_ZERO,
         "Firmware update failed with error code -65545. The device seems to number the block "
         "after 65535 as 0; try --rollover 0."},
        {TFTP_RESULT_TIMEOUT, "Communication with the device timed out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(UpdateMessage(ReportTransferResult(c.result)), c.message);
    }
}

}  // namespace
