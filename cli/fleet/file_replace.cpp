/*
 * Writes the content to a temporary file in the target's own folder, then moves it over the
 * target, so a reader finds either the old file or the new one. A failure in either step ends in
 * the same cleanup, which deletes the temporary and returns false.
 */
#include "file_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

int ProcessId() {
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

// Replaces to with from in one step, so that a reader never sees a half-written file.
bool MoveInPlace(const fs::path& from, const fs::path& to, std::string* error) {
#ifdef _WIN32
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = "system error " + std::to_string(GetLastError());
        return false;
    }
#else
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        *error = std::strerror(errno);
        return false;
    }
#endif
    return true;
}

}  // namespace

bool WriteFileWhole(const std::string& path, const std::string& content, std::string* error) {
    const fs::path target = fs::u8path(path);
    fs::path temporary = target;
    // Appending to the full path keeps both files in one folder, and so on one file system, as a
    // rename needs. The process id keeps two processes that write the same path apart.
    temporary += ".tmp-" + std::to_string(ProcessId());
    bool written = false;
    // Cleared so that a failure below is not reported with an older error's text.
    errno = 0;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out.is_open()) {
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            out.flush();
            written = out.good();
            out.close();
            // Closing can fail too, so it counts before the move.
            written = written && !out.fail();
        }
    }
    if (!written) {
        *error = errno != 0 ? std::strerror(errno) : "it could not be written";
    }
    if (written && MoveInPlace(temporary, target, error)) {
        return true;
    }
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
}
