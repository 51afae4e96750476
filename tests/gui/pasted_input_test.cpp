// Pasted paths and addresses, and ports that are no ports, in the window: the message each gets,
// and what the fields and the settings keep afterwards (what the update used). The command line
// runs the same table (tests/update/pasted_input_cli_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>

#include "gui_test_environment.h"
#include "pasted_input_cases.h"
#include "tftpd_server.h"
#include "window_settings.h"

namespace {

TEST(PastedInput, TheWindowReadsPastedTextAndRefusesPortsThatAreNoPorts) {
    TftpdServer server;
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed (package tftpd-hpa)";
    }
    ScopedHome home;
    PastedInputBed bed(server.port());
    WindowTransferLimits().timeout_ms = PastedInputBed::kTimeoutMs;
    WindowTransferLimits().retries = PastedInputBed::kRetries;
    if (bed.port69() == nullptr) {
        std::printf("port 69 of a loopback address could not be bound: its cases are left out\n");
    }
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(bed.folder());
    const std::filesystem::path arrived = server.folder() / PastedInputBed::kRemoteName;
    size_t port69_requests = 0;  // so far
    for (const PastedInputCase& c : bed.cases()) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(arrived);
        TestFrame* frame = new TestFrame;
        frame->filePicker()->SetPath(wxString::FromUTF8(c.file));
        frame->textIP()->SetValue(wxString::FromUTF8(c.address));
        frame->choiceDevice()->SetStringSelection(PastedInputBed::kDevice);
        std::vector<MessageBoxRecord> boxes;
        wxTEST_DIALOG(Click(frame->buttonUpdate()), ExpectMessageBox(&boxes));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].message, PastedEndingMessage(c.ending));
        if (c.ending == PastedEnding::kUpdated) {
            EXPECT_TRUE(ReadAll(arrived) == bed.Image(c.arrives)) << "the wrong file arrived";
        } else {
            EXPECT_FALSE(std::filesystem::exists(arrived));
        }
        if (bed.port69() != nullptr) {
            const size_t requests = bed.port69()->received().size();
            EXPECT_EQ(requests > port69_requests, c.ending == PastedEnding::kReachedPort69);
            port69_requests = requests;
        }
        EXPECT_EQ(frame->filePicker()->GetPath().utf8_string(), c.used_file);
        EXPECT_EQ(frame->textIP()->GetValue().utf8_string(), c.used_address);
        CloseByButton(frame);
        const WindowSettings stored = LoadWindowSettings();
        EXPECT_EQ(stored.file.utf8_string(), c.used_file);
        EXPECT_EQ(stored.address.utf8_string(), c.used_address);
    }
    std::filesystem::current_path(before);
    WindowTransferLimits() = TransferLimits();
}

}  // namespace
