/*
 * Passes the options to the tftp setters; the timeout and retries are not among them.
 */
#include "transfer_settings.h"

void ApplyTransferSettings(const TransferSettings& settings) {
    tftp_set_retransmit(settings.retransmit);
    tftp_set_window_size(settings.window_size);
    tftp_set_block_size(settings.block_size);
    tftp_set_rollover(settings.rollover);
}
