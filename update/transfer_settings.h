// How one transfer talks to its device: the waits, the retries, the timer, the window of blocks,
// the block size and the number after block 65535. The window keeps the
// defaults; vennic-cli sets them from its options and hands them to the process of each upload.
#pragma once

#include <cstdint>

#include "tftp.h"

struct TransferSettings {
    int32_t timeout_ms = TFTP_UPDATE_TIMEOUT_MS;  // for each wait for the device
    int16_t retries = TFTP_UPDATE_RETRIES;        // time-outs in a row before giving up
    tftp_retransmit retransmit = TFTP_RETRANSMIT_FIXED;
    uint16_t window_size = 1;                   // blocks in flight, if the server agrees
    uint16_t block_size = TFTP_MAX_BLOCK_SIZE;  // bytes in a block, if the server agrees
    uint16_t rollover = 1;                      // the number of the block after 65535
};

// Makes settings those of the module's next transfers (the time-out and retries go with each
// call), so that no setting of an earlier transfer carries over.
void ApplyTransferSettings(const TransferSettings& settings);
