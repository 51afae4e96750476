// The Update button: one message box for every ending, and the gauge following the upload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_test_environment.h"
#include "recording_udp_server.h"
#include "tftp.h"
#include "tftpd_server.h"

namespace {

// Builds a firmware image: pattern bytes with the signature written over them from the middle.
// With size 4000 and "KEL-VARUNA-NX" it covers offsets 2000 to 2012. The second half must be at
// least as long as the signature, because std::copy does not grow the vector.
std::vector<unsigned char> Image(size_t size, const std::string& signature) {
    std::vector<unsigned char> bytes = PatternBytes(size);
    std::copy(signature.begin(), signature.end(), bytes.begin() + static_cast<long>(size / 2));
    return bytes;
}

// No icon is named here; ExpectOneBox works out which one the recorded box should carry.
const long kInformation = wxOK | wxCENTRE;
const long kError = wxOK | wxCENTRE | wxICON_ERROR;

struct BoxCase {
    const char* what;
    // Path and address are UTF-8, since PressUpdate decodes both with FromUTF8.
    std::string path;
    std::string address;
    int device;  // selection; wxNOT_FOUND for none
    const char* caption;
    const char* text;
    long style;
};

// Presses Update on a window set up as the case says and returns the boxes it showed.
std::vector<MessageBoxRecord> PressUpdate(const BoxCase& c, int* gauge_after = nullptr) {
    ScopedHome home;
    TestFrame* frame = new TestFrame;
    frame->filePicker()->SetPath(wxString::FromUTF8(c.path));
    frame->textIP()->SetValue(wxString::FromUTF8(c.address));
    frame->choiceDevice()->SetSelection(c.device);
    frame->gauge()->SetValue(77);  // any press starts from 0
    std::vector<MessageBoxRecord> boxes;
    {
        ScopedAssertsOff asserts_off;  // no selection trips a debug check, as in the program
        // Click() runs the whole command, upload included, before it returns. wxTEST_DIALOG
        // intercepts the modal box meanwhile, so nobody has to dismiss it, and the record lands in
        // boxes.
        wxTEST_DIALOG(Click(frame->buttonUpdate()), ExpectMessageBox(&boxes));
    }
    // The gauge belongs to the frame, so its value is copied out before Destroy().
    if (gauge_after != nullptr) {
        *gauge_after = frame->gauge()->GetValue();
    }
    frame->Destroy();
    DeleteClosedWindows();
    return boxes;
}

// The ASSERT protects the boxes[0] accesses when no box was shown. It leaves only this helper; the
// calling test carries on with its next check.
void ExpectOneBox(const std::vector<MessageBoxRecord>& boxes, const BoxCase& c) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, c.caption);
    EXPECT_EQ(boxes[0].message, c.text);
    // The library adds its information icon to a box that names none.
    const long icon = (c.style & wxICON_ERROR) ? wxICON_ERROR : wxICON_INFORMATION;
    // Icon bits are compared apart from the rest. For kInformation the remaining bits must be wxOK
    // | wxCENTRE and the icon wxICON_INFORMATION; for kError the icon must be wxICON_ERROR.
    EXPECT_EQ(boxes[0].style & ~wxICON_MASK, c.style & ~wxICON_MASK);
    EXPECT_EQ(boxes[0].style & wxICON_MASK, icon);
}

// Shortens the window's transfer limits so that a silent device is given up on quickly. The limits
// are shared state that outlives a test, so TearDown puts the defaults back, which also happens
// after a skip or a failed ASSERT.
class UpdateCommand : public ::testing::Test {
protected:
    void SetUp() override {
        WindowTransferLimits().timeout_ms = 100;
        WindowTransferLimits().retries = 1;
    }
    void TearDown() override { WindowTransferLimits() = TransferLimits(); }
    TempDir dir_;
};

// B1 to B5: the first failing check ends the run, and the device hears nothing.
TEST_F(UpdateCommand, FailedChecksShowTheirBoxAndSendNothing) {
    RecordingUdpServer device;
    const std::string at = "127.0.0.1:" + std::to_string(device.port());
    // This image matches device 0, so in the address and device cases nothing but the tested input
    // can stop the run. B5 turns the same file into a mismatch by selecting device 1.
    const std::string varuna = dir_.Write("varuna.bin", Image(4000, "KEL-VARUNA-NX")).u8string();
    // The first case lacks both file and address, which pins the order of the checks: the file
    // comes first. The two malformed addresses carry the recorder's port, and classic IPv4 parsing
    // reads both 127.0.1 and 0x7f000001 as 127.0.0.1. If either were accepted, the upload would
    // reach the recorder and show up in the final check.
    const std::vector<BoxCase> cases = {
        {"B1 no file, and no address either", "", "", 0, "No Firmware File",
         "Please select a firmware file.", kInformation},
        {"B2 missing file", (dir_.path() / "gone.bin").u8string(), at, 0, "No Firmware File",
         "The selected firmware file does not exist.", kInformation},
        // Something is there, though not a file: it cannot be read, it is not missing.
        {"B2 folder", dir_.path().u8string(), at, 0, "Unreadable Firmware File",
         "The selected firmware file cannot be read.", kInformation},
        {"B3 no address", varuna, "", 0, "No Network Address",
         "Please enter the network address of the device.", kInformation},
        {"B3 address starting with the colon", varuna, ":" + std::to_string(device.port()), 0,
         "No Network Address", "Please enter the network address of the device.", kInformation},
        {"B4 no device chosen", varuna, at, wxNOT_FOUND, "No Device", "Please select a device.",
         kInformation},
        // An address one part short would reach another device (192.168.1 is 192.168.0.1).
        {"address one part short", varuna, "127.0.1:" + std::to_string(device.port()), 0,
         "Invalid Network Address", "The network address of the device is not valid.",
         kInformation},
        {"address as one hexadecimal number", varuna, "0x7f000001:" + std::to_string(device.port()),
         0, "Invalid Network Address", "The network address of the device is not valid.",
         kInformation},
        {"B5 image of the other model", varuna, at, 1, "Signature Mismatch",
         "The firmware file does not match the selected device.", kInformation},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at -1 so that the 0 expected below must have been read from the gauge, which
        // PressUpdate had set to 77.
        int gauge = -1;
        ExpectOneBox(PressUpdate(c, &gauge), c);
        EXPECT_EQ(gauge, 0);
    }
    // One recorder serves all the cases, so a single datagram from any of them fails here.
    EXPECT_TRUE(device.received().empty());
}

TEST_F(UpdateCommand, SilentDeviceTimesOut) {
    RecordingUdpServer device;
    const BoxCase c = {"B6",
                       dir_.Write("ora.bin", Image(4000, "KEL-ORA-NX")).u8string(),
                       "127.0.0.1:" + std::to_string(device.port()),
                       1,
                       "Failure",
                       "Communication with the device timed out.",
                       kError};
    ExpectOneBox(PressUpdate(c), c);
    // The write request and its one retry, named after the model's signature.
    const std::vector<Datagram> received = device.received();
    // With retries set to 1 by the fixture, that makes 1 + 1 = 2 datagrams.
    ASSERT_EQ(received.size(), 2u);
    // A TFTP request starts with a two-byte opcode followed by the file name and a zero byte.
    // Skipping 2 bytes lands on the name, and the string ends at that zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(received[0].bytes.data()) + 2),
              "KEL-ORA-NX");
}

TEST_F(UpdateCommand, DeviceErrorCodeIsShownSigned) {
    const std::string image = dir_.Write("ora.bin", Image(4000, "KEL-ORA-NX")).u8string();
    // TFTP carries the error code as 16 unsigned bits, while the box shows it as a signed number:
    // 65535 is 0xFFFF, which reads as -1.
    const struct {
        uint16_t code;
        const char* text;
    } codes[] = {
        {3, "Firmware update failed with error code 3."},
        {65535, "Firmware update failed with error code -1."},
    };
    for (const auto& code : codes) {
        SCOPED_TRACE(code.code);
        // The answer is fixed when the server is constructed, so each code gets its own server and
        // port.
        RecordingUdpServer device(AnswerWithError(code.code));
        const BoxCase c = {"B7",  image,     "127.0.0.1:" + std::to_string(device.port()),
                           1,     "Failure", code.text,
                           kError};
        ExpectOneBox(PressUpdate(c), c);
    }
}

TEST_F(UpdateCommand, SuccessfulUploadFillsTheGauge) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed (package tftpd-hpa)";
    }
    // Replaces the 100 ms and single retry from SetUp, which are meant for devices that do not
    // answer.
    WindowTransferLimits() = TransferLimits();  // the window's own limits
    // On Windows the second name has characters that no ANSI code page holds.
    for (const char* name :
         {"fw.bin", "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE7\x94\xBB\xE5\x83\x8F.bin"}) {
        SCOPED_TRACE(name);
        const auto content = Image(300000, "KEL-VARUNA-NX");
        const BoxCase c = {"B8",
                           dir_.Write(name, content).u8string(),
                           "127.0.0.1:" + std::to_string(server.port()),
                           0,
                           "Success",
                           "Firmware updated.",
                           kInformation};
        int gauge = -1;
        ExpectOneBox(PressUpdate(c, &gauge), c);
        EXPECT_EQ(gauge, 100);
        // The server stores the upload under the signature, not under the local file name.
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 bytes.
        EXPECT_TRUE(ReadAll(server.folder() / "KEL-VARUNA-NX") == content);
        // Both rounds upload to the same remote name. Removing the file keeps the second round
        // from passing on what the first one left.
        std::filesystem::remove(server.folder() / "KEL-VARUNA-NX");
    }
}

// Calls the callback by hand, without a transfer. The steps build on each other: 40 is set once
// and must survive both the end event, whose value is 0, and the -1, before 100 replaces it.
TEST(TransferEvents, OnlyProgressMovesTheGauge) {
    ScopedHome home;
    TestFrame* frame = new TestFrame;
    EXPECT_EQ(TransferCallback(TFTP_EVENT_PROGRESS, 40, nullptr, frame), 0);
    EXPECT_EQ(frame->gauge()->GetValue(), 40);
    EXPECT_EQ(TransferCallback(TFTP_EVENT_END, 0, nullptr, frame), 0);
    EXPECT_EQ(frame->gauge()->GetValue(), 40);
    EXPECT_EQ(TransferCallback(TFTP_EVENT_PROGRESS, -1, nullptr, frame), 0);
    EXPECT_EQ(frame->gauge()->GetValue(), 40) << "an unknown percentage leaves the gauge";
    EXPECT_EQ(frame->OnTransferEvent(TFTP_EVENT_PROGRESS, 100, nullptr), 0);
    EXPECT_EQ(frame->gauge()->GetValue(), 100);
    frame->Destroy();
    DeleteClosedWindows();
}

}  // namespace
