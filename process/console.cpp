/*
 * Asks the system about the terminal on stderr afresh at each call and keeps nothing, so a resized
 * window shows in the next answer. The Windows half uses the console functions, the other half
 * isatty and ioctl. A size that cannot be had becomes a fixed default, so callers always get a
 * positive number.
 */
#include "console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;

}  // namespace

#ifdef _WIN32

bool StderrIsTerminal() {
    // _isatty says yes for every character device, NUL included (2>NUL); only a console has a
    // console mode.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(2));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

int StderrColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return kDefaultColumns;
    }
    // Both edges are inclusive, hence the 1: Left 0 and Right 119 make 120 columns. The visible
    // window counts, not the buffer, which may be larger.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : kDefaultColumns;
}

int StderrRows() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return kDefaultRows;
    }
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return rows > 0 ? rows : kDefaultRows;
}

bool StderrFollowsCursorMoves() {
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) {
        return false;
    }
    // ENABLE_VIRTUAL_TERMINAL_PROCESSING, Windows 10 and later; older consoles refuse it.
    constexpr DWORD kVirtualTerminal = 0x0004;
    // Adds the bit to the mode in force, so the console's other settings stay.
    return (mode & kVirtualTerminal) != 0 || SetConsoleMode(console, mode | kVirtualTerminal);
}

#else

bool StderrIsTerminal() {
    return isatty(2) != 0;
}

int StderrColumns() {
    winsize size{};
    // The call can succeed and still report 0 columns, when no size was ever set for the terminal.
    if (ioctl(2, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return kDefaultColumns;
    }
    return size.ws_col;
}

int StderrRows() {
    winsize size{};
    if (ioctl(2, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) {
        return kDefaultRows;
    }
    return size.ws_row;
}

bool StderrFollowsCursorMoves() {
    // Nothing needs switching on here.
    return StderrIsTerminal();
}

#endif
