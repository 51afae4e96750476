#include "tftp.h"

const char* tftp_result_text(int result) {
    switch (result) {
        case TFTP_OK:
            return "the transfer completed";
        case TFTP_RESULT_LOCAL_READ:
            return "the local file cannot be read, or the device reported: File not found";
        case TFTP_RESULT_LOCAL_WRITE:
            return "the local file cannot be written, or the device reported: Access violation";
        case TFTP_RESULT_TIMEOUT:
            return "communication with the device timed out";
        case TFTP_RESULT_SOCKET:
            return "no UDP socket could be opened";
        case TFTP_RESULT_PROTOCOL:
            return "the device sent a packet that does not fit the transfer";
        case TFTP_RESULT_SERVER_UNDEFINED:
            return "the device reported an undefined error";
        case TFTP_RESULT_LOCAL_WRITE_FAILED:
            return "the local file could not be written completely";
        case TFTP_RESULT_LOCAL_READ_FAILED:
            return "the local file could not be read to the end during the transfer";
        case TFTP_RESULT_BAD_OPTION:
            return "the device acknowledged a block size that cannot be used";
        case TFTP_RESULT_NAME_TOO_LONG:
            return "the remote file name is too long for a request; nothing was sent";
        case TFTP_RESULT_NOT_REGULAR_FILE:
            return "the local path is not a regular file; nothing was sent";
        case TFTP_RESULT_FILE_CHANGED:
            return "the local file changed after it was checked; it was not sent";
        default:
            break;
    }
    if (result >= 3 && result <= 7) {
        switch (result) {
            case 3:
                return "the device reported: Disk full";
            case 4:
                return "the device reported: Illegal TFTP operation";
            case 5:
                return "the device reported: Incorrect port number";
            case 6:
                return "the device reported: File already exists";
            default:
                return "the device reported: No such user";
        }
    }
    return "the device reported an error of its own";
}
