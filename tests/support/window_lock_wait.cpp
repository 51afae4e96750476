/*
 * Polls for the named mutex until it can no longer be opened, at most 500 times, 20 ms apart.
 */
#include "window_lock_wait.h"

#include <windows.h>

#include <string>

void WaitUntilNoWindowLockIsHeld() {
    wchar_t user[256];
    DWORD length = 256;
    const std::wstring name =
        std::wstring(L"Halvorn.Vennic.Window.") + (GetUserNameW(user, &length) ? user : L"");
    for (int attempt = 0; attempt < 500; ++attempt) {
        HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        if (held == nullptr) {
            return;
        }
        // An open handle would itself keep the mutex alive.
        CloseHandle(held);
        Sleep(20);
    }
}
