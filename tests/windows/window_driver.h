// Drives a window program from outside, as the operator and the system do: start it, find its
// main window by title once it is visible, ask it to close, wait for its end. Used by the tests
// of Vennic.exe and by window_probe.exe, which the installer test and the benchmarks run.
#pragma once

#include <windows.h>

#include <string>

// Now, in 100 ns units since 1601, the same clock in every process.
unsigned long long PreciseNow();

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// The Windows path under which Wine shows a path of the Linux side ("Z:\work\...").
std::wstring WinePath(const std::string& linux_path);

class WindowProgram {
public:
    WindowProgram() = default;
    ~WindowProgram();
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    // Starts the program at this full path, with these arguments and the environment of the
    // caller.
    bool Start(const std::wstring& program, const std::wstring& arguments = L"");
    // The program's visible top-level window with this title, waited for up to timeout_ms;
    // null when none appeared. shown_at() tells when it was first seen.
    HWND WaitForWindow(const std::wstring& title, DWORD timeout_ms);
    unsigned long long shown_at() const { return shown_at_; }
    unsigned long long started_at() const { return started_at_; }
    // Asks the window to close, as its close box does, and waits for the program to end.
    // Returns its exit code, or -1 when it did not end in time (it is then ended by force).
    int CloseAndWait(HWND window, DWORD timeout_ms);

private:
    PROCESS_INFORMATION process_{};
    unsigned long long started_at_ = 0;
    unsigned long long shown_at_ = 0;
};
