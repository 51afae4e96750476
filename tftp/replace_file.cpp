// The one write-then-rename: every file the programs replace (a download, a run's report) is
// written beside its target under a name of its own and put in place whole, so a reader finds
// either the old file or the new one, and a failure or a signal leaves the old one as it was.
#include <cstdio>
#include <string>

#include "platform.h"
#include "temporary_files.h"
#include "tftp.h"

namespace {

// Names tried beside one target before giving up: each taken name is a left-over of an ended
// process with the same id, another replacement of the same target, or something planted.
constexpr int kNamesTried = 64;

std::string TemporaryName(const char* target, int n) {
    return std::string(target) + "." + std::to_string(platform_process_id()) + "." +
           std::to_string(n) + ".part";
}

}  // namespace

int tftp_replace_begin(const char* target, tftp_replacement* r) {
    r->file = nullptr;
    r->slot = -1;
    if (target == nullptr) {
        return TFTP_RESULT_LOCAL_WRITE;
    }
    switch (platform_examine(target)) {
        case PLATFORM_FILE_OK:
        case PLATFORM_FILE_MISSING:
            break;
        case PLATFORM_FILE_NOT_REGULAR:
            return TFTP_RESULT_NOT_REGULAR_FILE;
        default:
            return TFTP_RESULT_LOCAL_WRITE;
    }
    platform_prepare_file_modes();
    // Beside the target, so that putting it in place is a rename on the same volume.
    for (int n = 0; n < kNamesTried; ++n) {
        const std::string name = TemporaryName(target, n);
        r->slot = tftp_temporary_track(name.c_str());
        if (r->slot < 0) {
            return TFTP_RESULT_LOCAL_WRITE;
        }
        bool taken = false;
        r->file = platform_create_new(name.c_str(), target, &taken);
        if (r->file != nullptr) {
            return TFTP_OK;
        }
        tftp_temporary_forget(r->slot);
        r->slot = -1;
        if (!taken) {
            break;  // the folder is missing or not writable: another name fares no better
        }
    }
    return TFTP_RESULT_LOCAL_WRITE;
}

int tftp_replace_commit(tftp_replacement* r, const char* target) {
    if (r->slot < 0) {
        return TFTP_RESULT_LOCAL_WRITE_FAILED;
    }
    // A write that failed earlier (a full disk) marks the stream; the bytes it held are lost
    // even if the flush below succeeds.
    bool written = r->file != nullptr && std::ferror(r->file) == 0;
    // On the disk before the rename: otherwise a power cut could leave an empty file in the
    // place of the old one.
    written = r->file != nullptr && platform_flush_to_disk(r->file) && written;
    // Only now that every byte is in may others read it, as far as the target allowed them.
    if (written) {
        platform_widen_like(r->file, target);
    }
    written = (r->file == nullptr || std::fclose(r->file) == 0) && written;
    r->file = nullptr;
    const char* temporary = tftp_temporary_path(r->slot);
    written = written && platform_replace(temporary, target);
    if (!written) {
        platform_remove(temporary);
    }
    tftp_temporary_forget(r->slot);
    r->slot = -1;
    return written ? TFTP_OK : TFTP_RESULT_LOCAL_WRITE_FAILED;
}

void tftp_replace_abandon(tftp_replacement* r) {
    if (r->file != nullptr) {
        std::fclose(r->file);
        r->file = nullptr;
    }
    if (r->slot >= 0) {
        platform_remove(tftp_temporary_path(r->slot));
        tftp_temporary_forget(r->slot);
        r->slot = -1;
    }
}

int tftp_write_file_whole(const char* target, const void* data, size_t size) {
    tftp_replacement r;
    const int begun = tftp_replace_begin(target, &r);
    if (begun != TFTP_OK) {
        return begun;
    }
    if (size > 0 && std::fwrite(data, 1, size, r.file) != size) {
        tftp_replace_abandon(&r);
        return TFTP_RESULT_LOCAL_WRITE_FAILED;
    }
    return tftp_replace_commit(&r, target);
}
