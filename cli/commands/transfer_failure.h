// How vennic-cli names the end of a failed transfer: either what the device said, or what went
// wrong on this side, never both.
#pragma once

#include <string>

// result: what tftp_put or tftp_get returned; device_message: tftp_last_error_message() right
// after it, null when no ERROR from the device ended the transfer.
std::string DescribeTransferFailure(int result, const char* device_message);
