#include "single_window.h"

#include <wx/app.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "fw_update_frame.h"
#include "upload_guard.h"

#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#else
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// Gone with the window, so that a request after its close finds none.
wxWeakRef<wxTopLevelWindow> g_answeringWindow;

#ifdef __WXMSW__
// A message of the program's own, the same number in every process of the session.
UINT ShowWindowMessage() {
    static const UINT message = RegisterWindowMessageW(L"Halvorn.Vennic.ShowWindow");
    return message;
}

bool OnShowWindowMessage(wxWindowMSW*, WXUINT, WXWPARAM, WXLPARAM) {
    if (g_answeringWindow != nullptr) {
        BringWindowToFront(g_answeringWindow);
    }
    return true;
}
#else
void OnShowWindowSignal(int) {
    // Called from the event loop, not inside the signal, so the window may be touched.
    if (g_answeringWindow != nullptr) {
        BringWindowToFront(g_answeringWindow);
    }
}

// Where the lock lies: the user's runtime folder, which the system empties at log-out, or the
// home folder where there is none.
wxString LockFolder() {
    wxString folder;
    if (wxGetEnv(wxT("XDG_RUNTIME_DIR"), &folder) && !folder.empty()) {
        return folder;
    }
    return wxGetHomeDir();
}

wxString LockName() {
    return wxT(".vennic-window-") + wxGetUserId() + wxT(".lock");
}
#endif

}  // namespace

SingleWindowLock::SingleWindowLock() = default;
SingleWindowLock::~SingleWindowLock() = default;

bool SingleWindowLock::Claim() {
    m_checker = std::make_unique<wxSingleInstanceChecker>();
#ifdef __WXMSW__
    const bool created = m_checker->Create(wxT("Halvorn.Vennic.Window.") + wxGetUserId());
#else
    const bool created = m_checker->Create(LockName(), LockFolder());
#endif
    // A lock that cannot be made must not keep the operator from the window.
    return !created || !m_checker->IsAnotherRunning();
}

void SingleWindowLock::AskHolderToShowItsWindow() {
#ifdef __WXMSW__
    HWND window = FindWindowW(nullptr, wxString(kMainWindowTitle).wc_str());
    if (window == nullptr) {
        return;  // still starting: its window shows by itself
    }
    DWORD holder = 0;
    GetWindowThreadProcessId(window, &holder);
    // Only the program the user started last may take the foreground; it lends that right.
    AllowSetForegroundWindow(holder);
    PostMessageW(window, ShowWindowMessage(), 0, 0);
#else
    // On Unix the library's lock file holds the process id of the program that holds it.
    const wxString path = LockFolder() + wxT("/") + LockName();
    FILE* file = std::fopen(path.fn_str(), "r");
    if (file == nullptr) {
        return;
    }
    long holder = 0;
    const bool read = std::fscanf(file, "%ld", &holder) == 1;
    std::fclose(file);
    if (read && holder > 0 && holder != static_cast<long>(getpid())) {
        kill(static_cast<pid_t>(holder), SIGUSR1);
    }
#endif
}

void SingleWindowLock::AnswerRequestsWith(wxTopLevelWindow* window) {
    g_answeringWindow = window;
#ifdef __WXMSW__
    wxWindow::MSWRegisterMessageHandler(static_cast<int>(ShowWindowMessage()), OnShowWindowMessage);
#else
    wxTheApp->SetSignalHandler(SIGUSR1, OnShowWindowSignal);
#endif
}

void BringWindowToFront(wxTopLevelWindow* window) {
    if (UploadGuard::Active()) {
        return;
    }
    if (window->IsIconized()) {
        window->Iconize(false);
    }
    window->Raise();
#ifdef __WXMSW__
    SetForegroundWindow(window->GetHWND());
#endif
}
