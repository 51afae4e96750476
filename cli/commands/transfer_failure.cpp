#include "transfer_failure.h"

#include <cstdint>

#include "tftp.h"

std::string DescribeTransferFailure(int result, const char* device_message) {
    if (device_message != nullptr) {
        // An ERROR 0 ends with a result of the module's own, so that it is never success.
        const unsigned code =
            result == TFTP_RESULT_SERVER_UNDEFINED ? 0u : static_cast<uint16_t>(result);
        std::string text = "the device reported error " + std::to_string(code);
        if (device_message[0] == '\0') {
            return text + " without a message";
        }
        return text + ": " + device_message;
    }
    // Without an ERROR from the device, these two codes can only be this side's.
    if (result == TFTP_RESULT_LOCAL_READ) {
        return "the local file cannot be read";
    }
    if (result == TFTP_RESULT_LOCAL_WRITE) {
        return "the local file cannot be written";
    }
    return tftp_result_text(result);
}
