// Local files through one layer for the transfer and its callers: regular files only, UTF-8
// paths on every platform.
#include "local_file.h"

#include <chrono>

#include "platform.h"

bool tftp_same_file(const tftp_file_identity& a, const tftp_file_identity& b) {
    return a.size == b.size && a.modified == b.modified && a.volume == b.volume && a.file == b.file;
}

FILE* tftp_open_local_file(const char* path, tftp_file_identity* identity,
                           tftp_local_file_status* status) {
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
            default:
                *status = TFTP_LOCAL_FILE_UNREADABLE;
                break;
        }
    }
    return file;
}

int tftp_download_begin(const char* target, tftp_download_file* d) {
    switch (platform_examine(target)) {
        case PLATFORM_FILE_OK:
        case PLATFORM_FILE_MISSING:
            break;
        case PLATFORM_FILE_NOT_REGULAR:
            return TFTP_RESULT_NOT_REGULAR_FILE;
        default:
            return TFTP_RESULT_LOCAL_WRITE;
    }
    // Beside the target, so that putting it in place is a rename on the same volume. The name
    // is created exclusively; a name that is taken (another download, a left-over) is skipped.
    static unsigned counter = 0;
    const auto seed = static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFFF);
    for (int attempt = 0; attempt < 16; ++attempt) {
        d->temp_path = std::string(target) + "." + std::to_string(seed + ++counter) + ".part";
        d->file = platform_create_new(d->temp_path.c_str(), target);
        if (d->file != nullptr) {
            return TFTP_OK;
        }
        if (platform_examine(d->temp_path.c_str()) == PLATFORM_FILE_MISSING) {
            break;  // not a name clash: the folder is missing or not writable
        }
    }
    d->temp_path.clear();
    return TFTP_RESULT_LOCAL_WRITE;
}

int tftp_download_finish(tftp_download_file* d, const char* target, int result) {
    // A download whose bytes did not all reach the disk must not be reported as done.
    if (std::fclose(d->file) != 0 && result == TFTP_OK) {
        result = TFTP_RESULT_LOCAL_WRITE_FAILED;
    }
    d->file = nullptr;
    if (result == TFTP_OK && !platform_replace(d->temp_path.c_str(), target)) {
        result = TFTP_RESULT_LOCAL_WRITE_FAILED;
    }
    if (result != TFTP_OK) {
        platform_remove(d->temp_path.c_str());
    }
    return result;
}
