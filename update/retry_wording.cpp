/*
 * Words the time-out messages, where 0 retries means that no limit is named.
 */
#include "retry_wording.h"

int RetriesToName(int retries, tftp_retransmit retransmit) {
    return retransmit == TFTP_RETRANSMIT_ADAPTIVE ? 0 : retries;
}

std::string NoAnswerText(int retry, int retries) {
    if (retries <= 0) {
        return "no answer; resend " + std::to_string(retry);
    }
    return "no answer; retry " + std::to_string(retry) + " of " + std::to_string(retries);
}

bool TimeoutIsNews(tftp_retransmit retransmit, bool blocks_moved, int retry) {
    // Adaptive, once blocks have moved: retry 1 stays silent, retry 2 is shown.
    return retransmit != TFTP_RETRANSMIT_ADAPTIVE || !blocks_moved || retry >= 2;
}
