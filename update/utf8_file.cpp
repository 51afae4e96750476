#include "utf8_file.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>

namespace {

// An empty result for a path that is not valid UTF-8, which then names no file.
std::wstring WidenUtf8(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        &wide[0], length);
    return wide;
}

}  // namespace

FILE* OpenUtf8File(const std::string& path, const char* mode) {
    const std::wstring wide_path = WidenUtf8(path);
    const std::wstring wide_mode = WidenUtf8(mode);
    if (wide_path.empty()) {
        return nullptr;
    }
    return _wfopen(wide_path.c_str(), wide_mode.c_str());
}

FILE* OpenRegularFileForReading(const std::string& path) {
    return IsRegularFile(path) ? OpenUtf8File(path, "rb") : nullptr;
}

bool IsRegularFile(const std::string& path) {
    const std::wstring wide_path = WidenUtf8(path);
    struct _stat64 info;
    return !wide_path.empty() && _wstat64(wide_path.c_str(), &info) == 0 &&
           (info.st_mode & _S_IFMT) == _S_IFREG;
}

#else

#include <fcntl.h>
#include <unistd.h>

FILE* OpenRegularFileForReading(const std::string& path) {
    // Opened without waiting, so that a pipe with no writer cannot block the open; the test
    // for a regular file is made on what was opened, not on the name.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

FILE* OpenUtf8File(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

#endif
