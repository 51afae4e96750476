/*
 * Reports whether stderr is a terminal and how many columns it has, asking the Windows console or
 * the POSIX terminal; without a usable answer the width is 80.
 */
#include "terminal.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

constexpr int kDefaultColumns = 80;

}  // namespace

#ifdef _WIN32

bool StderrIsTerminal() {
    return _isatty(2) != 0;
}

int StderrColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return kDefaultColumns;
    }
    // Both window edges are inclusive: 0 to 79 makes 80 columns.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : kDefaultColumns;
}

#else

bool StderrIsTerminal() {
    return isatty(2) != 0;
}

int StderrColumns() {
    winsize size{};
    if (ioctl(2, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return kDefaultColumns;
    }
    return size.ws_col;
}

#endif
