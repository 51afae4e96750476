// Local files through one layer for the transfer and its callers: regular files only, UTF-8
// paths on every platform.
#include "platform.h"
#include "tftp.h"

// Size and modification time count beside volume and file, so a file rewritten in place stops
// matching once either differs.
bool tftp_same_file(const tftp_file_identity& a, const tftp_file_identity& b) {
    return a.size == b.size && a.modified == b.modified && a.volume == b.volume && a.file == b.file;
}

FILE* tftp_open_local_file(const char* path, tftp_file_identity* identity,
                           tftp_local_file_status* status) {
    // A null path skips the platform call, so this initial value is what it reports, and identity
    // stays untouched.
    platform_file_status found = PLATFORM_FILE_MISSING;
    FILE* file =
        path != nullptr ? platform_open_regular_for_reading(path, identity, &found) : nullptr;
    if (status != nullptr) {
        switch (found) {
            case PLATFORM_FILE_OK:
                *status = TFTP_LOCAL_FILE_OK;
                break;
            case PLATFORM_FILE_MISSING:
                *status = TFTP_LOCAL_FILE_MISSING;
                break;
            case PLATFORM_FILE_NOT_REGULAR:
                *status = TFTP_LOCAL_FILE_NOT_REGULAR;
                break;
            // Every other platform result ends up here, so a status added there reads as
            // unreadable until it gets its own case.
            default:
                *status = TFTP_LOCAL_FILE_UNREADABLE;
                break;
        }
    }
    return file;
}
