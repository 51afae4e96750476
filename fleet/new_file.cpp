#include "new_file.h"

#ifdef _WIN32
#include <windows.h>

#include "utf16_text.h"
#else
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32

NewFile MakeNewFile(const std::string& path) {
    std::wstring wide;
    if (!WideFromValidUtf8(path.c_str(), &wide) || wide.empty()) {
        return NewFile::kFailed;
    }
    // CREATE_NEW fails on any name in use, a link or junction included.
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::kTaken
                                                                           : NewFile::kFailed;
    }
    CloseHandle(file);
    return NewFile::kMade;
}

#else

NewFile MakeNewFile(const std::string& path) {
    // O_EXCL fails on any name in use, a symbolic link (even a dangling one) included. The mode
    // is that of any new file (the process's mask applies); the data that replace it keep it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno == EEXIST ? NewFile::kTaken : NewFile::kFailed;
    }
    close(fd);
    return NewFile::kMade;
}

#endif
