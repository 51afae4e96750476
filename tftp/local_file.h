// The transfer's side of local files: a download is written to a temporary file beside its
// target and put in place only after its last block, so a failed download never touches the
// file that was there.
#pragma once

#include <cstdio>
#include <string>

#include "tftp.h"

struct tftp_download_file {
    FILE* file = nullptr;
    std::string temp_path;
};

// Creates the temporary file for a download into target. Returns TFTP_OK, or
// TFTP_RESULT_NOT_REGULAR_FILE when something other than a regular file is at target, or
// TFTP_RESULT_LOCAL_WRITE when no file can be created beside it.
int tftp_download_begin(const char* target, tftp_download_file* d);
// Closes the temporary file and, when result is TFTP_OK, puts it in place of target; otherwise,
// or when that fails, removes it. Returns result, or TFTP_RESULT_LOCAL_WRITE_FAILED when the
// file could not be completed or put in place.
int tftp_download_finish(tftp_download_file* d, const char* target, int result);
