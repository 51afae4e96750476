/*
 * Builds the argument list from the wide command line on Windows, and from argv elsewhere or when
 * that line cannot be split.
 */
#include "utf8_arguments.h"

#include "utf16_text.h"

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
            args.push_back(Utf8FromWide(wide[i]));
        }
        // The array and its strings are one block, freed after the copies are made.
        LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}
