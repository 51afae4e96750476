/*
 * Builds the sentence shown for an update from the report's own text, followed by a rollover hint
 * where the result calls for one and then the device's own error message.
 */
#include "update_message.h"

namespace {

// What the device's answers, or its silence at the block after 65535, say of its numbering
// there; null for every other result.
const char* RolloverHint(int result) {
    switch (result) {
        case TFTP_RESULT_ROLLOVER_ZERO:
            return "The device seems to number the block after 65535 as 0; try --rollover 0.";
        case TFTP_RESULT_ROLLOVER_ONE:
            return "The device seems to number the block after 65535 as 1; try --rollover 1.";
        case TFTP_RESULT_SILENT_ROLLOVER_ZERO:
            return "It fell silent at the block after 65535, which it likely numbers 0; try "
                   "--rollover 0.";
        case TFTP_RESULT_SILENT_ROLLOVER_ONE:
            return "It fell silent at the block after 65535, which it likely numbers 1; try "
                   "--rollover 1.";
        default:
            return nullptr;
    }
}

}  // namespace

std::string UpdateMessage(const UpdateReport& report) {
    std::string text = report.text;
    if (const char* hint = RolloverHint(report.result)) {
        text += std::string(" ") + hint;
    }
    const char* device_message = tftp_last_error_message();
    // The device's words come from the tftp library, not from report, so they are added only for
    // kFailed; under another outcome they are left out even if the library returns some. Null and
    // empty both mean there is nothing to quote.
    if (report.outcome == UpdateOutcome::kFailed && device_message != nullptr &&
        device_message[0] != '\0') {
        text += std::string(" The device reported: ") + device_message;
    }
    return text;
}
