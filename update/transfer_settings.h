// How one transfer talks to its device: the waits, the retries, the timer. The window keeps the
// defaults; vennic-cli sets them from its options and hands them to the process of each upload.
#pragma once

#include <cstdint>

#include "tftp.h"

struct TransferSettings {
    int32_t timeout_ms = TFTP_UPDATE_TIMEOUT_MS;  // for each wait for the device
    int16_t retries = TFTP_UPDATE_RETRIES;        // time-outs in a row before giving up
    tftp_retransmit retransmit = TFTP_RETRANSMIT_FIXED;
};

// Makes settings those of the module's next transfers (the time-out and retries go with each
// call).
void ApplyTransferSettings(const TransferSettings& settings);
