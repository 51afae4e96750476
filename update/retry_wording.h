// How vennic-cli tells the operator that a device stopped answering, in the same words on the
// progress line, the many-device overview and the plain lines of a log.
#pragma once

#include <string>

#include "tftp.h"

// The retries to name in the wording for a transfer with these settings: the fixed timer gives
// up after retries time-outs in a row; the adaptive timer gives up after a silence instead, so its
// resends have no set number (0).
int RetriesToName(int retries, tftp_retransmit retransmit);

// "no answer; retry 3 of 15", or "no answer; resend 3" where retries is 0 (RetriesToName).
std::string NoAnswerText(int retry, int retries);

// Whether a time-out is news to the operator. With the adaptive timer one quick resend is how a
// lost packet is repaired, many times a second on a lossy link: once blocks have gone through,
// only a second time-out in a row is shown. retry counts the time-outs in a row, from 1.
bool TimeoutIsNews(tftp_retransmit retransmit, bool blocks_moved, int retry);
