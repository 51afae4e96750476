// Pasted paths and addresses, and ports that are no ports, in the window: the message each gets,
// and what the fields and the settings keep afterwards (what the update used). The command line
// runs the same table (tests/update/pasted_input_cli_test.cpp).
#include <gtest/gtest.h>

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
    PastedInputBed bed(server.port(), server.folder());
    WindowTransferLimits().timeout_ms = PastedInputBed::kTimeoutMs;
    WindowTransferLimits().retries = PastedInputBed::kRetries;
    for (const PastedInputCase& c : bed.cases()) {
        SCOPED_TRACE(c.what);
        bed.ForgetArrivals();
        TestFrame* frame = new TestFrame;
        frame->filePicker()->SetPath(wxString::FromUTF8(c.file));
        frame->textIP()->SetValue(wxString::FromUTF8(c.address));
        frame->choiceDevice()->SetStringSelection(PastedInputBed::kDevice);
        std::vector<MessageBoxRecord> boxes;
        wxTEST_DIALOG(Click(frame->buttonUpdate()), ExpectMessageBox(&boxes));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].message, PastedEndingMessage(c.ending));
        bed.ExpectArrivals(c);
        EXPECT_EQ(frame->filePicker()->GetPath().utf8_string(), c.used_file);
        EXPECT_EQ(frame->textIP()->GetValue().utf8_string(), c.used_address);
        CloseByButton(frame);
        const WindowSettings stored = LoadWindowSettings();
        EXPECT_EQ(stored.file.utf8_string(), c.used_file);
        EXPECT_EQ(stored.address.utf8_string(), c.used_address);
    }
    WindowTransferLimits() = TransferLimits();
}

}  // namespace
