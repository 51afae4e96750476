// The message of a device's result as the command line words it: the update procedure's report,
// with the --rollover to try where the block after 65535 is the likely cause.
#include <gtest/gtest.h>

#include <string>

#include "firmware_update.h"
#include "tftp.h"
#include "update_message.h"

namespace {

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
