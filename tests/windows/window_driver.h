// Drives a window program from outside, as the operator and the system do: start it, find its
// main window by title once it is visible, find its controls, type keys into it, read its
// message boxes, ask it to close, wait for its end. Used by the tests of Vennic.exe and by
// window_probe.exe, which the installer test and the benchmarks run.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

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
    // As Start, once no program of the run holds the window's one-window lock any more: Wine
    // lets a program that ended (an earlier test's) go of its objects a moment later, and a
    // start that finds the lock held shows no window of its own.
    bool StartAlone(const std::wstring& program, const std::wstring& arguments = L"");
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

// A control of a window, as another program sees it.
struct ChildWindow {
    HWND handle = nullptr;
    std::wstring class_name;
    std::wstring text;
    RECT rect{};  // on the screen
};

// Every control inside window, at any depth, in the system's order.
std::vector<ChildWindow> ChildWindows(HWND window);

// The control that has the keyboard focus in the thread that owns window, or null.
HWND FocusedWindow(HWND window);

// Makes window the foreground window, which the system's keyboard input goes to; true when it is.
bool BringToFront(HWND window);

// Presses and releases a key through the system's input, as a keyboard does; with shift, Shift
// is held around it.
void PressKey(WORD virtual_key, bool shift = false);

// A message box (dialog class #32770) of the process that owns window, waited for up to
// timeout_ms; null when none appeared.
HWND WaitForMessageBox(HWND window, DWORD timeout_ms);
// The text of its message (its static control that is not an icon).
std::wstring MessageBoxText(HWND box);
// Presses its button with this text ("OK").
bool PressDialogButton(HWND box, const std::wstring& text);
