// vennic-cli update --records against real in.tftpd devices: which device a folder of records
// keeps from being sent the image again, what the run says and records, and that no record in
// the folder is ever changed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli_run.h"
#include "sha256.h"
#include "temp_dir.h"
#include "tftpd_server.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOra = "Kel Ora NX";
// What stands for a folder where a record should be, which cannot be read as one.
constexpr const char* kFolder = "<folder>";
constexpr const char* kOtherDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";

std::vector<unsigned char> Image() {
    std::vector<unsigned char> bytes = PatternBytes(20000);
    const std::string signature = "KEL-ORA-NX";
    std::copy(signature.begin(), signature.end(), bytes.begin() + 5000);
    return bytes;
}

std::string DigestOf(const fs::path& file) {
    FILE* opened = std::fopen(file.c_str(), "rb");
    const std::string digest = Sha256OfStream(opened);
    std::fclose(opened);
    return digest;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A record as vennic-cli writes one: a run of one device.
std::string Record(const std::string& sha256, const std::string& model, const std::string& address,
                   const std::string& result, const char* refused = nullptr) {
    const nlohmann::json record = {
        {"tool", "vennic-cli"},
        {"image", {{"path", "fw.bin"}, {"size", 20000}, {"sha256", sha256}}},
        {"model", {{"name", model}, {"signature", nullptr}}},
        {"refused", refused == nullptr ? nlohmann::json(nullptr) : nlohmann::json(refused)},
        {"devices", {{{"address", address}, {"result", result}}}},
    };
    return record.dump(2);
}

// Every file in folder by name, with its content (a folder: "<folder>").
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] =
            entry.is_directory() ? kFolder : ReadText(entry.path());
    }
    return files;
}

// The files in after that are not in before.
std::vector<std::string> Added(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
    std::vector<std::string> added;
    for (const auto& [name, content] : after) {
        if (before.count(name) == 0) {
            added.push_back(name);
        }
    }
    return added;
}

class CliRecords : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.running() || !other_.running()) {
            GTEST_SKIP() << kTftpdPath << " is not installed";
        }
        image_ = dir_.Write("fw.bin", Image());
        sha256_ = DigestOf(image_);
        records_ = dir_.path() / "records";
        fs::create_directories(records_);
    }

    void Plant(const std::string& name, const std::string& content) const {
        std::ofstream(records_ / name, std::ios::binary) << content;
    }

    CliRun Update(const std::vector<std::string>& addresses,
                  const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {
            "update",   "--records", records_.string(), "--file", image_.string(),
            "--device", kOra,        "--timeout-ms",    "200",    "--retries",
            "2"};
        for (const std::string& address : addresses) {
            args.insert(args.end(), {"--address", address});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return RunCli(VENNIC_CLI_PATH, args);
    }

    static bool Received(const TftpdServer& server) {
        return fs::exists(server.folder() / "KEL-ORA-NX");
    }

    TftpdServer server_;
    TftpdServer other_;
    TempDir dir_;
    fs::path image_;
    std::string sha256_;
    fs::path records_;
};

// The facts a case's records are written from.
struct Site {
    std::string sha256;   // the image's digest
    std::string address;  // the device's, as the run names it
    unsigned port;
};

struct PlantedRecord {
    std::string name;
    std::string content;  // kFolder: a folder of that name
};

struct RecordsCase {
    const char* name;
    std::vector<PlantedRecord> (*records)(const Site& site);
    bool skipped;
    const char* left_out;  // the record named in a warning, or null
};

// Test lists name a case by its name, not its bytes.
void PrintTo(const RecordsCase& c, std::ostream* out) {
    *out << c.name;
}

const RecordsCase kRecordsCases[] = {
    {"UpdatedWithThisImage",
     [](const Site& s) -> std::vector<PlantedRecord> {
         return {{"20261215T105348Z.json", Record(s.sha256, kOra, s.address, "updated")}};
     },
     true, nullptr},
    {"UpdatedWithAnotherImage",
     [](const Site& s) -> std::vector<PlantedRecord> {
         return {{"20261215T105348Z.json", Record(kOtherDigest, kOra, s.address, "updated")}};
     },
     false, nullptr},
    {"UpdatedForAnotherModel",
     [](const Site& s) -> std::vector<PlantedRecord> {
         return {
             {"20261215T105348Z.json", Record(s.sha256, "Kel Varuna NX", s.address, "updated")}};
     },
     false, nullptr},
    {"FailedLast",
     [](const Site& s) -> std::vector<PlantedRecord> {
         return {{"20261215T105348Z.json", Record(s.sha256, kOra, s.address, "updated")},
                 {"20261215T105349Z.json", Record(s.sha256, kOra, s.address, "failed")}};
     },
     false, nullptr},
    // By their text "-10" sorts before "-2": the run numbered 10 is the later one all the same.
    {"RunsOfOneSecondByNumber",
     [](const Site& s) -> std::vector<PlantedRecord> {
         return {{"20261215T105348Z.json", Record(s.sha256, kOra, s.address, "failed")},
                 {"20261215T105348Z-2.json", Record(s.sha256, kOra, s.address, "timed-out")},
                 {"20261215T105348Z-10.json", Record(s.sha256, kOra, s.address, "updated")}};
     },
     true, nullptr},
    {"CutShortRecordLast",
     [](const Site& s) -> std::vector<PlantedRecord> {
         return {{"20261215T105348Z.json", Record(s.sha256, kOra, s.address, "updated")},
                 {"20261215T105349Z.json", "{\"tool\": \"vennic-cli\", \"devices\": [{\"addr"}};
     },
     true, "20261215T105349Z.json"},
    {"UnreadableRecordLast",
     [](const Site& s) -> std::vector<PlantedRecord> {
         return {{"20261215T105348Z.json", Record(s.sha256, kOra, s.address, "updated")},
                 {"20261215T105349Z.json", kFolder}};
     },
     true, "20261215T105349Z.json"},
    // A refused run sent nothing: it says nothing of the device.
    {"RefusedRunLast",
     [](const Site& s) -> std::vector<PlantedRecord> {
         return {{"20261215T105348Z.json", Record(s.sha256, kOra, s.address, "updated")},
                 {"20261215T105349Z.json", Record(s.sha256, kOra, s.address, "not-attempted",
                                                  "the address \"x\" is given more than once")}};
     },
     true, nullptr},
    {"UpperCaseDigest",
     [](const Site& s) -> std::vector<PlantedRecord> {
         return {{"20261215T105348Z.json", Record(Upper(s.sha256), kOra, s.address, "updated")}};
     },
     true, nullptr},
    // As the duplicate check compares addresses: leading zeros and the port spelled out.
    {"AddressSpelledOtherwise",
     [](const Site& s) -> std::vector<PlantedRecord> {
         return {{"20261215T105348Z.json",
                  Record(s.sha256, kOra, "127.000.0.001:" + std::to_string(s.port), "updated")}};
     },
     true, nullptr},
};

class CliRecordsTable : public CliRecords, public ::testing::WithParamInterface<RecordsCase> {};

// A device is skipped only when its last record says it took this image for this model; the run
// says so on the terminal and in a record of its own, and changes no other file.
TEST_P(CliRecordsTable, SendsOnlyWhatTheLastRecordDoesNotHold) {
    const RecordsCase& c = GetParam();
    const std::string address = "127.0.0.1:" + std::to_string(server_.port());
    for (const PlantedRecord& record : c.records(Site{sha256_, address, server_.port()})) {
        if (record.content == kFolder) {
            fs::create_directory(records_ / record.name);
        } else {
            Plant(record.name, record.content);
        }
    }
    const auto before = Contents(records_);

    const CliRun run = Update({address});
    EXPECT_EQ(run.exit_code, 0) << run.output();
    EXPECT_EQ(Received(server_), !c.skipped);
    EXPECT_EQ(
        run.err.find(address + " is not sent the image: its last record") != std::string::npos,
        c.skipped)
        << run.err;
    if (c.left_out != nullptr) {
        EXPECT_NE(run.err.find((records_ / c.left_out).string() + "\""), std::string::npos)
            << run.err;
    } else {
        EXPECT_EQ(run.err.find("left out"), std::string::npos) << run.err;
    }

    const auto after = Contents(records_);
    const std::vector<std::string> added = Added(before, after);
    ASSERT_EQ(added.size(), 1u) << "one new record per run";
    for (const auto& [name, content] : before) {
        EXPECT_EQ(after.at(name), content) << name << " was changed";
    }
    EXPECT_NE(run.out.find("Record of this run: " + (records_ / added[0]).string()),
              std::string::npos)
        << run.out;
    const nlohmann::json record = nlohmann::json::parse(after.at(added[0]));
    if (c.skipped) {
        EXPECT_EQ(record["skipped_by_record"], nlohmann::json::array({address}));
        EXPECT_TRUE(record["devices"].empty());
    } else {
        EXPECT_TRUE(record["skipped_by_record"].empty());
        EXPECT_EQ(record["devices"][0]["result"], "updated");
    }
}

INSTANTIATE_TEST_SUITE_P(RecordFolders, CliRecordsTable, ::testing::ValuesIn(kRecordsCases),
                         [](const ::testing::TestParamInfo<RecordsCase>& info) {
                             return std::string(info.param.name);
                         });

// Every run, the one that skips every device too, keeps a record of its own beside the others,
// and the next run goes by it.
TEST_F(CliRecords, EachRunAddsItsRecordAndTheNextGoesByIt) {
    const std::vector<std::string> both = {"127.0.0.1:" + std::to_string(server_.port()),
                                           "127.0.0.1:" + std::to_string(other_.port())};
    Plant("20261215T105348Z.json", Record(sha256_, kOra, both[0], "updated"));
    const CliRun first = Update(both);
    EXPECT_EQ(first.exit_code, 0) << first.output();
    EXPECT_FALSE(Received(server_));
    EXPECT_TRUE(Received(other_));
    const auto after_first = Contents(records_);
    ASSERT_EQ(after_first.size(), 2u);

    fs::remove(other_.folder() / "KEL-ORA-NX");
    const CliRun second = Update(both);
    EXPECT_EQ(second.exit_code, 0) << second.output();
    EXPECT_NE(second.out.find("Every device took this image already, by its record; nothing was "
                              "sent."),
              std::string::npos)
        << second.out;
    EXPECT_FALSE(Received(server_) || Received(other_));
    const auto after_second = Contents(records_);
    const std::vector<std::string> added = Added(after_first, after_second);
    ASSERT_EQ(added.size(), 1u);
    for (const auto& [name, content] : after_first) {
        EXPECT_EQ(after_second.at(name), content) << name << " was changed";
    }
    EXPECT_EQ(nlohmann::json::parse(after_second.at(added[0]))["skipped_by_record"],
              nlohmann::json(both));
}

// --dry-run says which devices would be skipped and which sent, and sends and writes nothing;
// --force sends to a device whatever its record says.
TEST_F(CliRecords, DryRunShowsTheSkippedAndForceSendsAgain) {
    const std::string held = "127.0.0.1:" + std::to_string(server_.port());
    const std::string fresh = "127.0.0.1:" + std::to_string(other_.port());
    Plant("20261215T105348Z.json", Record(sha256_, kOra, held, "updated"));
    const auto before = Contents(records_);

    const CliRun dry = Update({held, fresh}, {"--dry-run"});
    EXPECT_EQ(dry.exit_code, 0) << dry.output();
    EXPECT_NE(dry.out.find("Skipped by its record: " + held + "\n"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find(" to 1 device:\n  " + fresh + "\n"), std::string::npos) << dry.out;
    EXPECT_FALSE(Received(server_) || Received(other_));
    EXPECT_EQ(Contents(records_), before);

    const CliRun forced = Update({held}, {"--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.output();
    EXPECT_TRUE(Received(server_));
    EXPECT_EQ(forced.err.find("is not sent the image"), std::string::npos) << forced.err;
    EXPECT_EQ(Added(before, Contents(records_)).size(), 1u);
}

// A records folder that is a file stops the run before anything is sent, and the file is left as
// it was.
TEST_F(CliRecords, FolderThatIsNoFolderRefusesTheRun) {
    const fs::path file = dir_.Write("not-a-folder", {'x'});
    const std::vector<std::string> args = {"update",
                                           "--records",
                                           file.string(),
                                           "--address",
                                           "127.0.0.1:" + std::to_string(server_.port()),
                                           "--file",
                                           image_.string(),
                                           "--device",
                                           kOra};
    const CliRun run = RunCli(VENNIC_CLI_PATH, args);
    EXPECT_EQ(run.exit_code, 1) << run.output();
    EXPECT_NE(run.err.find("the records folder \"" + file.string() +
                           "\" is not a folder; nothing "
                           "was sent"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(Received(server_));
    EXPECT_EQ(ReadText(file), "x");
}

}  // namespace
