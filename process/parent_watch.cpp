#include "parent_watch.h"

#include "run_interruption.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <thread>
#else
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#endif

#ifdef _WIN32

namespace {

std::string SystemMessage(DWORD code) {
    return "system error " + std::to_string(code);
}

// The process number of the process that started this one, as the system recorded it at the
// start; Windows keeps it after that process has ended, and may give the number to another.
bool ParentProcessId(DWORD* parent, std::string* error) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        *error = "the processes cannot be listed: " + SystemMessage(GetLastError());
        return false;
    }
    const DWORD own = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == own) {
            *parent = entry.th32ParentProcessID;
            found = true;
        }
    }
    CloseHandle(snapshot);
    if (!found) {
        *error = "this process is not among the system's processes";
    }
    return found;
}

bool CreationTime(HANDLE process, ULARGE_INTEGER* created) {
    FILETIME creation;
    FILETIME exit;
    FILETIME kernel;
    FILETIME user;
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
        return false;
    }
    created->LowPart = creation.dwLowDateTime;
    created->HighPart = creation.dwHighDateTime;
    return true;
}

}  // namespace

bool InterruptWhenParentEnds(std::string* error) {
    CatchInterruptions();
    DWORD parent_id = 0;
    if (!ParentProcessId(&parent_id, error)) {
        *error = "the process that started this one cannot be found: " + *error;
        return false;
    }
    // Number 0 is the system's idle process: this one was started by no process the system
    // knows (under Wine, by a program of the host), so there is none to watch.
    if (parent_id == 0) {
        *error =
            "the process that started this one is not known to the system, so the run "
            "cannot end with it";
        return false;
    }
    HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_id);
    if (parent == nullptr) {
        const DWORD failure = GetLastError();
        // No process has that number any more: the starter has ended.
        if (failure == ERROR_INVALID_PARAMETER) {
            RequestInterruption();
            return true;
        }
        *error = "the process that started this one cannot be watched: " + SystemMessage(failure);
        return false;
    }
    ULARGE_INTEGER parent_created{};
    ULARGE_INTEGER own_created{};
    if (!CreationTime(parent, &parent_created) ||
        !CreationTime(GetCurrentProcess(), &own_created)) {
        *error =
            "the process that started this one cannot be watched: " + SystemMessage(GetLastError());
        CloseHandle(parent);
        return false;
    }
    // The starter has ended already when the process of its number began after this one (the
    // number went to another) or has ended (a process is kept while a handle to it is open):
    // found here, before the run goes on, rather than later by the thread.
    if (parent_created.QuadPart > own_created.QuadPart ||
        WaitForSingleObject(parent, 0) == WAIT_OBJECT_0) {
        CloseHandle(parent);
        RequestInterruption();
        return true;
    }
    std::thread([parent] {
        if (WaitForSingleObject(parent, INFINITE) == WAIT_OBJECT_0) {
            RequestInterruption();
        }
        CloseHandle(parent);
    }).detach();
    return true;
}

#else

namespace {

// The process that started this one, as the watch found it; set before the watch begins.
pid_t watched_parent = 0;
// Its end has been asked for as an interruption: once, however many signals follow.
std::atomic<bool> parent_ended{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");

// The parent-death signal comes whenever the thread that holds this process ends. A thread of
// the parent that ends alone hands this process to another thread of the parent, whose number
// is the parent's: the parent lives on. A process of another number holds this one only once
// the parent has ended.
void OnParentSignal(int /*signal*/) {
    const int saved = errno;
    if (getppid() != watched_parent && !parent_ended.exchange(true)) {
        RequestInterruption();
    }
    errno = saved;
}

}  // namespace

bool InterruptWhenParentEnds(std::string* error) {
    CatchInterruptions();
    watched_parent = getppid();
    // A signal of its own, not SIGTERM, which would be a request each time: the end of a thread
    // of the parent sends it too, and a second request ends the run without its report.
    struct sigaction action = {};
    action.sa_handler = OnParentSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGUSR2, &action, nullptr) != 0 || prctl(PR_SET_PDEATHSIG, SIGUSR2) != 0) {
        *error = std::string("the process that started this one cannot be watched: ") +
                 std::strerror(errno);
        return false;
    }
    // A parent that ended before the request was made sends no signal: another process holds
    // this one now.
    if (getppid() != watched_parent && !parent_ended.exchange(true)) {
        RequestInterruption();
    }
    return true;
}

#endif
