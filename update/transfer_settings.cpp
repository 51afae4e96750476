#include "transfer_settings.h"

void ApplyTransferSettings(const TransferSettings& settings) {
    tftp_set_retransmit(settings.retransmit);
}
