#include "update_message.h"

std::string UpdateMessage(const UpdateReport& report) {
    std::string text = report.text;
    const char* device_message = tftp_last_error_message();
    if (report.outcome == UpdateOutcome::kFailed && device_message != nullptr &&
        device_message[0] != '\0') {
        text += std::string(" The device reported: ") + device_message;
    }
    return text;
}
