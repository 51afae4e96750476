/*
 * Turns the number a transfer ended with into one English sentence for the user. Fixed wordings
 * are literals. Those that quote the module's error texts are put together on the first call and
 * kept, and the size mismatch is formatted anew from the transfer's last progress figures. Callers
 * get a pointer they must not free, and should ask before another transfer starts, since the byte
 * counts are read at the time of the call.
 */
#include <array>
#include <cstdio>
#include <string>

#include "tftp.h"

namespace {

// The sentences built from the module's error texts, once, so that each wording lives only in
// tftp_error_texts.
struct DeviceSentences {
    // Indexed by the device's error code, so tftp_error_texts needs an entry for each code from 0
    // to TFTP_ERR_NO_USER.
    std::array<std::string, TFTP_ERR_NO_USER + 1> reported;  // "the device reported: Disk full"
    std::string local_read;
    std::string local_write;

    DeviceSentences() {
        for (size_t code = 0; code < reported.size(); ++code) {
            reported[code] = std::string("the device reported: ") + tftp_error_texts[code];
        }
        // The same number for a local failure and a device's code; tftp_last_error_message
        // tells them apart (null when nothing came from the device).
        local_read = "the local file cannot be read, or " + reported[TFTP_ERR_NOT_FOUND];
        local_write = "the local file cannot be written, or " + reported[TFTP_ERR_ACCESS];
    }
};

// The sizes come from the transfer that ended so, as tftp_transfer_bytes and tftp_transfer_size
// keep them until the next one starts.
const char* SizeMismatchSentence() {
    // Static so that the pointer outlives the call; the next mismatch overwrites it, and threads
    // would share it. The fixed words take 42 characters and each number at most 20, so 83 bytes
    // with the final zero fit.
    static char sentence[96];
    std::snprintf(sentence, sizeof sentence, "the device sent %llu bytes where it announced %lld",
                  static_cast<unsigned long long>(tftp_transfer_bytes()),
                  static_cast<long long>(tftp_transfer_size()));
    return sentence;
}

}  // namespace

const char* tftp_result_text(int result) {
    // Built once and never changed afterwards, which keeps the c_str() pointers handed out below
    // valid.
    static const DeviceSentences sentences;
    switch (result) {
        case TFTP_OK:
            return "the transfer completed";
        case TFTP_RESULT_LOCAL_READ:
            return sentences.local_read.c_str();
        case TFTP_RESULT_LOCAL_WRITE:
            return sentences.local_write.c_str();
        case TFTP_RESULT_TIMEOUT:
            return "communication with the device timed out";
        case TFTP_RESULT_SOCKET:
            return "no UDP socket could be opened";
        case TFTP_RESULT_PROTOCOL:
            return "the device sent a packet that does not fit the transfer";
        // The session maps a device's code 0 to this result, so it does not arrive here as a plain
        // 0.
        case TFTP_RESULT_SERVER_UNDEFINED:
            return "the device reported an undefined error";
        case TFTP_RESULT_LOCAL_WRITE_FAILED:
            return "the local file could not be written completely";
        case TFTP_RESULT_LOCAL_READ_FAILED:
            return "the local file could not be read to the end during the transfer";
        case TFTP_RESULT_BAD_OPTION:
            return "the device acknowledged a block size or window that cannot be used";
        case TFTP_RESULT_NAME_TOO_LONG:
            return "the remote file name is too long for a request; nothing was sent";
        case TFTP_RESULT_NOT_REGULAR_FILE:
            return "the local path is not a regular file; nothing was sent";
        case TFTP_RESULT_FILE_CHANGED:
            return "the local file changed after it was checked; it was not sent";
        case TFTP_RESULT_ROLLOVER_ZERO:
            return "the server seems to number the block after 65535 as 0; try --rollover 0";
        case TFTP_RESULT_ROLLOVER_ONE:
            return "the server seems to number the block after 65535 as 1; try --rollover 1";
        case TFTP_RESULT_SIZE_MISMATCH:
            return SizeMismatchSentence();
        case TFTP_RESULT_LAST_BLOCK_UNCONFIRMED:
            return "communication with the device timed out: the device did not confirm the last "
                   "block; the image may be complete; update again to be sure";
        // Unlike the two rollover results above, no answer came at all, so the numbering is
        // inferred from where the silence began.
        case TFTP_RESULT_SILENT_ROLLOVER_ZERO:
            return "communication with the device timed out at the block after 65535, which the "
                   "server likely numbers 0; try --rollover 0";
        case TFTP_RESULT_SILENT_ROLLOVER_ONE:
            return "communication with the device timed out at the block after 65535, which the "
                   "server likely numbers 1; try --rollover 1";
        default:
            break;
    }
    // Checked before the cast, so a negative result cannot become a huge index. The upper bound is
    // the array's last element.
    if (result >= TFTP_ERR_DISK_FULL && result <= TFTP_ERR_NO_USER) {
        return sentences.reported[static_cast<size_t>(result)].c_str();
    }
    return "the device reported an error of its own";
}
