// How one transfer talks to its device: the waits and the retries, and the options that go with
// them (the timer, the window of blocks, the block size and the number after block 65535). The
// window keeps the defaults; vennic-cli sets them from its options and hands them to the
// process of each upload.
#pragma once

#include <cstdint>

#include "tftp.h"

struct TransferSettings {
    int32_t timeout_ms = TFTP_UPDATE_TIMEOUT_MS;  // for each wait for the device
    int16_t retries = TFTP_UPDATE_RETRIES;        // time-outs in a row before giving up
    tftp_options options;
};
