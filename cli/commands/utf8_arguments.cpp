/*
 * Gives the program's arguments as UTF-8: on Windows from the wide command line, elsewhere, or if
 * that cannot be split, from argv as it is.
 */
#include "utf8_arguments.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs what windows.h defines first.
#include <shellapi.h>
#endif

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> args;
        for (int i = 0; i < count; ++i) {
            const int size =
                WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            // The size counts the terminating zero, so "abc" gives 4. A failed conversion gives 0,
            // and the 1 used instead leaves an empty argument.
            std::string arg(size > 0 ? static_cast<size_t>(size) : 1, '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
            arg.resize(arg.size() - 1);  // the terminating zero
            args.push_back(arg);
        }
        LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}
