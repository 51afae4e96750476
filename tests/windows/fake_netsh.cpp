// A stand-in for Windows' netsh, put beside a copy of Vennic.exe, where the program looks first
// for the commands it runs. It appends each command line it receives to the file that
// VENNIC_FAKE_NETSH_LOG names, with the time it returned, and answers as netsh does: a rule
// query finds nothing until a rule has been added, and a deletion finds a rule to delete only
// then. VENNIC_FAKE_NETSH_DELAY_MS makes every
// command take that long, so that a window shown too early would be seen.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    }
    return out;
}

std::string ReadLog(const wchar_t* path) {
    std::string text;
    FILE* file = _wfopen(path, L"rb");
    if (file != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, n);
        }
        fclose(file);
    }
    return text;
}

unsigned long long Now() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace

int main() {
    const wchar_t* log = _wgetenv(L"VENNIC_FAKE_NETSH_LOG");
    const wchar_t* delay = _wgetenv(L"VENNIC_FAKE_NETSH_DELAY_MS");
    const std::string command = Utf8(GetCommandLineW());
    const std::string before = log != nullptr ? ReadLog(log) : std::string();
    if (delay != nullptr) {
        Sleep(static_cast<DWORD>(_wtoi(delay)));
    }

    int code = 0;
    if (command.find(" show rule ") != std::string::npos) {
        if (before.find(" add rule ") != std::string::npos) {
            std::printf(
                "\r\nRule Name:                            TFTP Client\r\n"
                "----------------------------------------------------------------------\r\n"
                "Enabled:                              Yes\r\nOk.\r\n\r\n");
        } else {
            std::printf("No rules match the specified criteria.\r\n");
            code = 1;
        }
    } else if (command.find(" add rule ") != std::string::npos) {
        std::printf("Ok.\r\n\r\n");
    } else if (command.find(" delete rule ") != std::string::npos) {
        if (before.find(" add rule ") != std::string::npos) {
            std::printf("\r\nDeleted 2 rule(s).\r\nOk.\r\n\r\n");
        } else {
            std::printf("No rules match the specified criteria.\r\n");
            code = 1;
        }
    } else {
        std::printf("The following command was not found: %s.\r\n", command.c_str());
        code = 1;
    }
    std::fflush(stdout);

    if (log != nullptr) {
        FILE* file = _wfopen(log, L"ab");
        if (file != nullptr) {
            std::fprintf(file, "%llu\t%s\n", Now(), command.c_str());
            fclose(file);
        }
    }
    return code;
}
