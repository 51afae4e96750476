// The update procedure without a window: the order of its checks, what it sends, and the
// message each ending gets. The window's tests show the same messages in their boxes.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "device_models.h"
#include "firmware_update.h"
#include "recording_udp_server.h"
#include "temp_dir.h"

namespace {

std::vector<unsigned char> Image(const std::string& signature) {
    std::vector<unsigned char> bytes = PatternBytes(3000);
    std::copy(signature.begin(), signature.end(), bytes.begin() + 1000);
    return bytes;
}

TEST(FindDeviceSignature, IgnoresLetterCaseAndNeedsTheWholeName) {
    EXPECT_EQ(FindDeviceSignature("Kel Varuna NX"), "KEL-VARUNA-NX");
    EXPECT_EQ(FindDeviceSignature("kel ora nx"), "KEL-ORA-NX");
    EXPECT_EQ(FindDeviceSignature("KEL ORA NX"), "KEL-ORA-NX");
    EXPECT_EQ(FindDeviceSignature("Kel Ora"), "");
    EXPECT_EQ(FindDeviceSignature("Kel Ora NX "), "");
    EXPECT_EQ(FindDeviceSignature(""), "");
}

// Records what the procedure asks of its front end.
class RecordingHooks : public UpdateHooks {
public:
    bool ContainsSignature(const std::string& path, const std::string& signature) override {
        calls.push_back("check " + signature);
        return UpdateHooks::ContainsSignature(path, signature);
    }
    void BeforeTransfer() override { calls.push_back("before"); }
    void AfterTransfer() override { calls.push_back("after"); }
    std::vector<std::string> calls;
};

struct CheckCase {
    const char* what;
    const char* file;  // "" empty, "missing", "folder", "pipe", or a file holding that signature
    std::string address;
    const char* device;
    UpdateOutcome outcome;
    const char* text;
};

// Each failed check ends the run before anything is sent; the first failing check wins.
TEST(RunFirmwareUpdate, FailedChecksSendNothing) {
    RecordingUdpServer device;
    const std::string at = "127.0.0.1:" + std::to_string(device.port());
    TempDir dir;
    const std::vector<CheckCase> cases = {
        {"no file, no address", "", "", "Kel Varuna NX", UpdateOutcome::kNoFirmwareFile,
         "Please select a firmware file."},
        {"missing file", "missing", at, "Kel Varuna NX", UpdateOutcome::kFirmwareFileMissing,
         "The selected firmware file does not exist."},
        // Something is there: not a typing mistake in the path.
        {"folder", "folder", at, "Kel Varuna NX", UpdateOutcome::kFirmwareFileUnreadable,
         "The selected firmware file cannot be read."},
#ifndef _WIN32
        {"pipe", "pipe", at, "Kel Varuna NX", UpdateOutcome::kFirmwareFileUnreadable,
         "The selected firmware file cannot be read."},
#endif
        {"empty address", "KEL-VARUNA-NX", "", "Kel Varuna NX", UpdateOutcome::kNoNetworkAddress,
         "Please enter the network address of the device."},
        {"address starting with the colon", "KEL-VARUNA-NX", ":" + std::to_string(device.port()),
         "", UpdateOutcome::kNoNetworkAddress, "Please enter the network address of the device."},
        {"address one part short", "KEL-VARUNA-NX", "127.1:" + std::to_string(device.port()),
         "Kel Varuna NX", UpdateOutcome::kInvalidNetworkAddress,
         "The network address of the device is not valid."},
        {"address as one hexadecimal number", "KEL-VARUNA-NX",
         "0x7f000001:" + std::to_string(device.port()), "Kel Varuna NX",
         UpdateOutcome::kInvalidNetworkAddress, "The network address of the device is not valid."},
        // The low 16 bits of this port are the listening device's: it must hear nothing.
        {"port beyond 65535", "KEL-VARUNA-NX", "127.0.0.1:" + std::to_string(device.port() + 65536),
         "Kel Varuna NX", UpdateOutcome::kInvalidNetworkAddress,
         "The network address of the device is not valid."},
        {"port with a letter after it", "KEL-VARUNA-NX", at + "x", "Kel Varuna NX",
         UpdateOutcome::kInvalidNetworkAddress, "The network address of the device is not valid."},
        {"bad port is checked before the device", "KEL-VARUNA-NX", "127.0.0.1:-1", "",
         UpdateOutcome::kInvalidNetworkAddress, "The network address of the device is not valid."},
        {"malformed address is checked before the device", "KEL-VARUNA-NX", "127.0.0.1.1", "",
         UpdateOutcome::kInvalidNetworkAddress, "The network address of the device is not valid."},
        {"no device", "KEL-VARUNA-NX", at, "", UpdateOutcome::kNoDevice, "Please select a device."},
        {"unknown device", "KEL-VARUNA-NX", at, "Kel Nova", UpdateOutcome::kNoDevice,
         "Please select a device."},
        {"other model's image", "KEL-VARUNA-NX", at, "Kel Ora NX",
         UpdateOutcome::kSignatureMismatch,
         "The firmware file does not match the selected device."},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateRequest request;
        const std::string file = c.file;
        if (file == "missing") {
            request.firmware_path = (dir.path() / "missing.bin").u8string();
        } else if (file == "folder") {
            request.firmware_path = dir.path().u8string();
#ifndef _WIN32
        } else if (file == "pipe") {
            const std::filesystem::path pipe = dir.path() / "pipe";
            ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
            request.firmware_path = pipe.u8string();
#endif
        } else if (!file.empty()) {
            request.firmware_path = dir.Write("image.bin", Image(file)).u8string();
        }
        request.address = c.address;
        request.device_name = c.device;
        RecordingHooks hooks;
        const UpdateReport report = RunFirmwareUpdate(request, &hooks);
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_EQ(report.text, c.text);
        EXPECT_FALSE(report.is_error);
        for (const std::string& call : hooks.calls) {
            EXPECT_NE(call, "before") << "no transfer may start";
        }
    }
    EXPECT_TRUE(device.received().empty());
}

// The port is handed to the module before the host is checked: an address with a port and no
// host still sets that port, and ":" alone sets the default.
TEST(RunFirmwareUpdate, PortIsSetEvenWhenTheHostIsMissing) {
    TempDir dir;
    UpdateRequest request;
    request.firmware_path = dir.Write("image.bin", Image("KEL-ORA-NX")).u8string();
    request.address = ":6970";
    request.device_name = "Kel Ora NX";
    EXPECT_EQ(RunFirmwareUpdate(request).outcome, UpdateOutcome::kNoNetworkAddress);
    EXPECT_EQ(tftp_server_port, 6970);
    request.address = ":";
    RunFirmwareUpdate(request);
    EXPECT_EQ(tftp_server_port, TFTP_DEFAULT_PORT);
}

// The remote file name is the signature of the model named in any letter case, and the hooks
// run in order around exactly one transfer. The address's leading zeros are decimal: 0127 read
// as octal would be 87, and the request would go to 87.0.0.1 instead of the device.
TEST(RunFirmwareUpdate, SendsTheSignatureAsRemoteNameAndReportsTheDevicesError) {
    RecordingUdpServer device(AnswerWithError(3));
    TempDir dir;
    UpdateRequest request;
    request.firmware_path = dir.Write("image.bin", Image("KEL-ORA-NX")).u8string();
    request.address = "0127.00.000.001:" + std::to_string(device.port());
    request.device_name = "KEL ora nx";
    request.transfer.timeout_ms = 2000;
    request.transfer.retries = 2;
    RecordingHooks hooks;
    const UpdateReport report = RunFirmwareUpdate(request, &hooks);
    EXPECT_EQ(report.outcome, UpdateOutcome::kFailed);
    EXPECT_EQ(report.text, "Firmware update failed with error code 3.");
    EXPECT_TRUE(report.is_error);
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"check KEL-ORA-NX", "before", "after"}));
    const std::vector<Datagram> received = device.received();
    ASSERT_EQ(received.size(), 1u);
    const Bytes& wrq = received[0].bytes;
    ASSERT_GT(wrq.size(), 12u);
    EXPECT_EQ(Opcode(wrq), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wrq.data()) + 2), "KEL-ORA-NX");
}

// Changes the image at one step of the procedure, as another program might.
class ChangingHooks : public UpdateHooks {
public:
    std::function<void()> during_check;
    std::function<void()> before_transfer;
    bool ContainsSignature(const std::string& path, const std::string& signature) override {
        if (during_check) {
            during_check();
        }
        return UpdateHooks::ContainsSignature(path, signature);
    }
    void BeforeTransfer() override {
        if (before_transfer) {
            before_transfer();
        }
    }
};

// The image checked is the image sent: a file that changed after it was examined is not sent.
TEST(RunFirmwareUpdate, AnImageThatChangesAfterItWasExaminedIsNotSent) {
    RecordingUdpServer device;
    TempDir dir;
    const auto image = dir.path() / "image.bin";
    const auto write = [&](const std::vector<unsigned char>& bytes) {
        const auto other = dir.Write("other.bin", bytes);
        std::filesystem::rename(other, image);  // a new file under the old name
    };
    struct Case {
        const char* why;
        std::function<void()> during_check;
        std::function<void()> before_transfer;
        UpdateOutcome outcome;
    } cases[] = {
        {"replaced by another image with the signature while it is checked",
         [&] { write(Image("KEL-ORA-NX")); }, nullptr, UpdateOutcome::kFirmwareFileChanged},
        {"replaced after the check", nullptr, [&] { write(Image("KEL-ORA-NX")); },
         UpdateOutcome::kFirmwareFileChanged},
        {"grown in place after the check", nullptr,
         [&] { std::filesystem::resize_file(image, 5000); }, UpdateOutcome::kFirmwareFileChanged},
        {"removed after the check", nullptr, [&] { std::filesystem::remove(image); },
         UpdateOutcome::kFirmwareFileUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        dir.Write("image.bin", Image("KEL-ORA-NX"));
        UpdateRequest request;
        request.firmware_path = image.u8string();
        request.address = "127.0.0.1:" + std::to_string(device.port());
        request.device_name = "Kel Ora NX";
        ChangingHooks hooks;
        hooks.during_check = c.during_check;
        hooks.before_transfer = c.before_transfer;
        const UpdateReport report = RunFirmwareUpdate(request, &hooks);
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_EQ(report.text, c.outcome == UpdateOutcome::kFirmwareFileChanged
                                   ? "The firmware file changed after it was checked. Nothing "
                                     "was sent; please start the update again."
                                   : "The selected firmware file cannot be read.");
        EXPECT_TRUE(report.is_error);
    }
    EXPECT_TRUE(device.received().empty());
}

int CountTimeOuts(int event, int, const char*, void* user) {
    *static_cast<int*>(user) += event == TFTP_EVENT_TIMEOUT;
    return 0;
}

// What the window and vennic-cli ask for unless told otherwise, against a device that never
// answers: 15 retries, so the request goes out 16 times before the update gives up.
TEST(RunFirmwareUpdate, ASilentDeviceGetsTheRequest16TimesWithTheDefaults) {
    RecordingUdpServer device;
    TempDir dir;
    int time_outs = 0;
    UpdateRequest request;
    request.firmware_path = dir.Write("image.bin", Image("KEL-ORA-NX")).u8string();
    request.address = "127.0.0.1:" + std::to_string(device.port());
    request.device_name = "Kel Ora NX";
    request.callback = CountTimeOuts;
    request.user = &time_outs;
    EXPECT_EQ(RunFirmwareUpdate(request).outcome, UpdateOutcome::kTimedOut);
    EXPECT_EQ(device.received().size(), 16u);
    EXPECT_EQ(time_outs, 15);
}

TEST(ReportTransferResult, Table) {
    struct Case {
        int result;
        UpdateOutcome outcome;
        const char* caption;
        const char* text;
        bool is_error;
    };
    const Case cases[] = {
        {0, UpdateOutcome::kUpdated, "Success", "Firmware updated.", false},
        {13, UpdateOutcome::kTimedOut, "Failure", "Communication with the device timed out.", true},
        {TFTP_RESULT_LAST_BLOCK_UNCONFIRMED, UpdateOutcome::kTimedOut, "Failure",
         "Communication with the device timed out: the device did not confirm the last block; "
         "the image may be complete; update again to be sure.",
         true},
        // The window has no numbering to offer: silent at the block after 65535 is a time-out.
        {TFTP_RESULT_SILENT_ROLLOVER_ONE, UpdateOutcome::kTimedOut, "Failure",
         "Communication with the device timed out.", true},
        {TFTP_RESULT_SILENT_ROLLOVER_ZERO, UpdateOutcome::kTimedOut, "Failure",
         "Communication with the device timed out.", true},
        {1, UpdateOutcome::kFailed, "Failure", "Firmware update failed with error code 1.", true},
        {-1, UpdateOutcome::kFailed, "Failure", "Firmware update failed with error code -1.", true},
        {TFTP_RESULT_SOCKET, UpdateOutcome::kFailed, "Failure",
         "Firmware update failed with error code -65536.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        const UpdateReport report = ReportTransferResult(c.result);
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_EQ(report.caption, c.caption);
        EXPECT_EQ(report.text, c.text);
        EXPECT_EQ(report.is_error, c.is_error);
        EXPECT_EQ(report.result, c.result);
    }
}

}  // namespace
