/*
 * Starts a program, finds its windows by enumerating the desktop, and drives them with posted
 * messages and synthetic input. A WindowProgram keeps the process handles from Start until its
 * destructor, and WaitForWindow and CloseAndWait work on that process, so Start must have
 * succeeded before them. The free functions need only a window handle and find the owning process
 * or thread from it. Searches pass a small struct through the callback's LPARAM, and waits poll
 * against a deadline or a fixed number of attempts.
 */
#include "window_driver.h"

#include "window_lock_wait.h"

#include <vector>

unsigned long long PreciseNow() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    // The high half is widened before the shift, since a 32-bit DWORD cannot be shifted by 32.
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

std::wstring Wide(const std::string& utf8) {
    // The length is passed explicitly, so no terminating null is counted or written. Empty text
    // gives size 0 and so an empty result.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string Utf8(const std::wstring& wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// Expects an absolute path: "/work/a.exe" becomes "Z:\work\a.exe".
std::wstring WinePath(const std::string& linux_path) {
    std::wstring path = L"Z:" + Wide(linux_path);
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path;
}

WindowProgram::~WindowProgram() {
    if (process_.hProcess != nullptr) {
        // A zero timeout only asks whether the process still runs, so a test that stops early
        // leaves no program behind.
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 1);
        }
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
}

bool WindowProgram::Start(const std::wstring& program, const std::wstring& arguments) {
    // The quotes keep a path with spaces together as the first argument. CreateProcessW may write
    // to its command line, hence a modifiable string of its own.
    std::wstring command = L"\"" + program + L"\"";
    if (!arguments.empty()) {
        command += L" " + arguments;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Taken before CreateProcessW, so the time measured up to shown_at_ includes creating the
    // process.
    started_at_ = PreciseNow();
    return CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process_) != FALSE;
}

bool WindowProgram::StartAlone(const std::wstring& program, const std::wstring& arguments) {
    WaitUntilNoWindowLockIsHeld();
    return Start(program, arguments);
}

namespace {

struct WindowSearch {
    DWORD process_id;
    const std::wstring* title;
    HWND found;
};

// Returning FALSE stops the enumeration at the first match and makes EnumWindows itself return
// FALSE, so callers look at found, not at that result.
BOOL CALLBACK MatchWindow(HWND window, LPARAM search_pointer) {
    auto* search = reinterpret_cast<WindowSearch*>(search_pointer);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->process_id || !IsWindowVisible(window)) {
        return TRUE;
    }
    wchar_t title[256];
    const int length = GetWindowTextW(window, title, 256);
    if (std::wstring(title, static_cast<size_t>(length)) == *search->title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND WindowProgram::WaitForWindow(const std::wstring& title, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (GetTickCount64() < deadline) {
        WindowSearch search{process_.dwProcessId, &title, nullptr};
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            shown_at_ = PreciseNow();
            return search.found;
        }
        // This wait is also the pause between two searches: up to 10 ms, cut short when the
        // process ends.
        if (WaitForSingleObject(process_.hProcess, 10) == WAIT_OBJECT_0) {
            return nullptr;  // ended without showing it
        }
    }
    return nullptr;
}

int WindowProgram::CloseAndWait(HWND window, DWORD timeout_ms) {
    if (window != nullptr) {
        // Posted, not sent: a send would block until the window had handled the message, outside
        // the reach of timeout_ms.
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    // With timeout_ms 0 a program that still runs is ended at once and -1 returned.
    if (WaitForSingleObject(process_.hProcess, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process_.hProcess, 1);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
}

namespace {

BOOL CALLBACK CollectChild(HWND child, LPARAM list_pointer) {
    auto* list = reinterpret_cast<std::vector<ChildWindow>*>(list_pointer);
    ChildWindow c;
    c.handle = child;
    wchar_t text[512];
    const int class_length = GetClassNameW(child, text, 512);
    // Copied out before the next call, which reuses the same buffer for the control's text.
    c.class_name.assign(text, static_cast<size_t>(class_length > 0 ? class_length : 0));
    // WM_GETTEXT rather than GetWindowText: the latter does not read the text of an edit
    // control of another process.
    const LRESULT length = SendMessageW(child, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    c.text.assign(text, static_cast<size_t>(length > 0 ? length : 0));
    GetWindowRect(child, &c.rect);
    list->push_back(c);
    return TRUE;
}

struct BoxSearch {
    DWORD process_id;
    HWND found;
};

BOOL CALLBACK MatchMessageBox(HWND window, LPARAM search_pointer) {
    auto* search = reinterpret_cast<BoxSearch*>(search_pointer);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64];
    const int length = GetClassNameW(window, name, 64);
    if (owner == search->process_id && IsWindowVisible(window) &&
        std::wstring(name, static_cast<size_t>(length > 0 ? length : 0)) == L"#32770") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

std::vector<ChildWindow> ChildWindows(HWND window) {
    std::vector<ChildWindow> list;
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&list));
    return list;
}

HWND FocusedWindow(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // GetGUIThreadInfo fails unless cbSize is set. It is asked about the window's own thread, as
    // GetFocus would see only the caller's.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) {
        return nullptr;
    }
    return info.hwndFocus;
}

// Windows may refuse or delay a foreground change, so the request is repeated up to 50 times, 20
// ms apart, about one second in all. A window already in front gets no request.
bool BringToFront(HWND window) {
    for (int attempt = 0; attempt < 50 && GetForegroundWindow() != window; ++attempt) {
        SetForegroundWindow(window);
        Sleep(20);
    }
    return GetForegroundWindow() == window;
}

// The events go to whichever window has the focus, so bring the target to the front first. With
// shift the order is Shift down, key down, key up, Shift up: four events, otherwise two.
void PressKey(WORD virtual_key, bool shift) {
    std::vector<INPUT> inputs;
    auto key = [&inputs](WORD vk, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    };
    if (shift) {
        key(VK_SHIFT, false);
    }
    key(virtual_key, false);
    key(virtual_key, true);
    if (shift) {
        key(VK_SHIFT, true);
    }
    // One call for the whole sequence keeps other keyboard input from slipping in between its
    // events.
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

HWND WaitForMessageBox(HWND window, DWORD timeout_ms) {
    BoxSearch search{0, nullptr};
    // window serves only to name the process; a box owned by another window of that process
    // matches too.
    GetWindowThreadProcessId(window, &search.process_id);
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (GetTickCount64() < deadline) {
        EnumWindows(MatchMessageBox, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            return search.found;
        }
        Sleep(20);
    }
    return nullptr;
}

std::wstring MessageBoxText(HWND box) {
    for (const ChildWindow& c : ChildWindows(box)) {
        // Takes the first static control that has text, and gives an empty string if there is
        // none.
        if (c.class_name == L"Static" && !c.text.empty()) {
            return c.text;
        }
    }
    return std::wstring();
}

// The text must match exactly, including an "&" that marks an access key.
bool PressDialogButton(HWND box, const std::wstring& text) {
    for (const ChildWindow& c : ChildWindows(box)) {
        if (c.class_name == L"Button" && c.text == text) {
            // Posted, so true means the click was queued, not that the box has closed.
            PostMessageW(c.handle, BM_CLICK, 0, 0);
            return true;
        }
    }
    return false;
}
