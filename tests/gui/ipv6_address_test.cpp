// IPv6 addresses typed into the window: the same table and the same messages as on the command
// line (tests/update/ipv6_address_cli_test.cpp), against in.tftpd on [::1].
#include <gtest/gtest.h>

#include "gui_test_environment.h"
#include "ipv6_address_cases.h"
#include "tftpd_server.h"

namespace {

// Each case gets a new window, fills in image, address and model, presses Update, then compares
// the single message box and what reached the server with the table's entry. One server and one
// bed serve all cases.
TEST(Ipv6Address, TheWindowUpdatesADeviceOnIpv6AndRefusesMalformedAddresses) {
    TftpdServer server(Loopback::kIpv6);
    if (!server.running()) {
        GTEST_SKIP() << kTftpdPath << " is not installed, or this system has no IPv6 loopback";
    }
    ScopedHome home;
    Ipv6AddressBed bed(server.port(), server.folder());
    // These limits belong to the process, not to a window, so they are set once before the loop
    // and put back to the defaults after it.
    WindowTransferLimits().timeout_ms = Ipv6AddressBed::kTimeoutMs;
    WindowTransferLimits().retries = Ipv6AddressBed::kRetries;
    for (const Ipv6AddressCase& c : bed.cases()) {
        SCOPED_TRACE(c.what + ": " + c.address);
        // Files left by the previous case would otherwise count as this one's.
        bed.ForgetArrivals();
        TestFrame* frame = new TestFrame;
        frame->filePicker()->SetPath(wxString::FromUTF8(bed.image()));
        frame->textIP()->SetValue(wxString::FromUTF8(c.address));
        frame->choiceDevice()->SetStringSelection(Ipv6AddressBed::kDevice);
        std::vector<MessageBoxRecord> boxes;
        wxTEST_DIALOG(Click(frame->buttonUpdate()), ExpectMessageBox(&boxes));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].message, PastedEndingMessage(c.ending));
        bed.ExpectArrivals(c);
        frame->Destroy();
        DeleteClosedWindows();
    }
    WindowTransferLimits() = TransferLimits();
}

}  // namespace
