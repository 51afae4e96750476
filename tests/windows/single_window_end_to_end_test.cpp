// One window at a time, from outside: Vennic.exe started a second time while its window is
// minimised brings that window back to the front and ends, without a window of its own.
#include <gtest/gtest.h>

#include <string>

#include "window_driver.h"

namespace {

const wchar_t kTitle[] = L"Halvorn Firmware Updater";
const DWORD kPatienceMs = 60000;

// Returns TRUE even on a match, so EnumWindows goes on and a duplicate window would raise the
// count to 2.
BOOL CALLBACK CountTitled(HWND window, LPARAM count_pointer) {
    wchar_t title[256];
    const int length = GetWindowTextW(window, title, 256);
    if (IsWindowVisible(window) && std::wstring(title, static_cast<size_t>(length)) == kTitle) {
        ++*reinterpret_cast<int*>(count_pointer);
    }
    return TRUE;
}

int VisibleWindowsTitled() {
    int count = 0;
    EnumWindows(CountTitled, reinterpret_cast<LPARAM>(&count));
    return count;
}

// Polls 500 times, 20 ms apart, so for about 10 seconds, then checks once more after the last
// sleep. done is a plain function pointer, so a lambda passed here can capture nothing.
bool WaitFor(bool (*done)(HWND), HWND window) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (done(window)) {
            return true;
        }
        Sleep(20);
    }
    return done(window);
}

TEST(SingleWindowEndToEnd, ASecondStartRestoresTheFirstWindowInFrontAndEnds) {
    WindowProgram first;
    ASSERT_TRUE(first.StartAlone(WinePath(VENNIC_EXE)));
    HWND window = first.WaitForWindow(kTitle, kPatienceMs);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_MINIMIZE);
    // The minimised state must be seen first; otherwise the IsIconic check after the second start
    // could pass without any restore.
    ASSERT_TRUE(WaitFor([](HWND w) { return IsIconic(w) != FALSE; }, window));

    WindowProgram second;
    ASSERT_TRUE(second.Start(WinePath(VENNIC_EXE)));
    // With a null window no WM_CLOSE is posted, so 0 means the second program ended by itself; a
    // timeout gives -1.
    EXPECT_EQ(second.CloseAndWait(nullptr, kPatienceMs), 0) << "the second start did not end";

    EXPECT_TRUE(WaitFor([](HWND w) { return IsIconic(w) == FALSE; }, window))
        << "the first window stayed minimised";
    EXPECT_TRUE(WaitFor([](HWND w) { return GetForegroundWindow() == w; }, window))
        << "the first window is not in front";
    EXPECT_EQ(VisibleWindowsTitled(), 1);
    EXPECT_EQ(first.CloseAndWait(window, kPatienceMs), 0);
}

}  // namespace
