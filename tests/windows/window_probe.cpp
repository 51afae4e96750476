// window_probe PROGRAM [TITLE]: starts a window program, waits until its window with that title
// (by default the updater's) is visible, closes it and waits for its end. Prints how long the
// window took to show and the program's exit code; exits 0 when it showed and ended with 0.
// The installer test, the screenshot and the start-up benchmark run it under Wine.
#include <cstdio>
#include <string>

#include "window_driver.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_probe PROGRAM [TITLE]\n");
        return 2;
    }
    const std::wstring title = argc > 2 ? argv[2] : L"Halvorn Firmware Updater";
    WindowProgram program;
    if (!program.Start(argv[1])) {
        std::fprintf(stderr, "window_probe: cannot start %s (error %lu)\n", Utf8(argv[1]).c_str(),
                     GetLastError());
        return 1;
    }
    HWND window = program.WaitForWindow(title, 60000);
    if (window == nullptr) {
        std::fprintf(stderr, "window_probe: no window \"%s\" appeared\n", Utf8(title).c_str());
        program.CloseAndWait(nullptr, 0);
        return 1;
    }
    std::printf("shown_after_ms=%.1f\n", (program.shown_at() - program.started_at()) / 10000.0);
    const int code = program.CloseAndWait(window, 60000);
    std::printf("exit_code=%d\n", code);
    return code == 0 ? 0 : 1;
}
