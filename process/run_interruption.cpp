#include "run_interruption.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tftp.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// Requests so far; lock-free, so the handlers may touch it.
std::atomic<int> requests{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need a lock-free counter");

// The second request: nothing more is written, nothing left half-written.
[[noreturn]] void EndAtOnce() {
    tftp_remove_temporary_files();
    std::_Exit(kExitInterrupted);
}

}  // namespace

#ifdef _WIN32

namespace {

HANDLE interrupted_event = nullptr;  // set at the first request
HANDLE handled_event = nullptr;      // set once the run has written down what it must

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const bool closing =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (requests.fetch_add(1) > 0) {
        EndAtOnce();
    }
    SetEvent(interrupted_event);
    if (closing) {
        // The system ends the process when this returns (or after about five seconds): the
        // run gets until then to stop its uploads and write its report.
        WaitForSingleObject(handled_event, 4500);
    }
    return TRUE;
}

BOOL WINAPI IgnoreConsoleEvent(DWORD /*event*/) {
    return TRUE;
}

}  // namespace

void CatchInterruptions() {
    if (interrupted_event != nullptr) {
        return;
    }
    interrupted_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    handled_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A process started in a new process group has Ctrl+C switched off; this one wants it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool WaitForInterruption() {
    return interrupted_event != nullptr &&
           WaitForSingleObject(interrupted_event, INFINITE) == WAIT_OBJECT_0;
}

void InterruptionHandled() {
    if (handled_event != nullptr) {
        SetEvent(handled_event);
    }
}

void RequestInterruption() {
    OnConsoleEvent(CTRL_C_EVENT);
}

void IgnoreInterruptions() {
    SetConsoleCtrlHandler(IgnoreConsoleEvent, TRUE);
}

#else

namespace {

// The self-pipe: the handler writes a byte, WaitForInterruption reads it.
int wake_pipe[2] = {-1, -1};

void OnSignal(int /*signal*/) {
    if (requests.fetch_add(1) > 0) {
        EndAtOnce();
    }
    const int saved = errno;
    const char byte = '!';
    if (write(wake_pipe[1], &byte, 1) < 0) {
        // Nothing to be done in a handler; RunInterrupted still says so.
    }
    errno = saved;
}

}  // namespace

void CatchInterruptions() {
    if (wake_pipe[0] >= 0 || pipe2(wake_pipe, O_CLOEXEC) != 0) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Blocking calls elsewhere (the reader threads of the uploads' pipes) go on as before.
    action.sa_flags = SA_RESTART;
    // A closed terminal (or an ssh session that ended) asks as Ctrl-C does: the run writes
    // down what became of every device before it ends. Ctrl-C and the hang-up stay ignored
    // where the starter ignores them: a run under nohup outlives its terminal, and one started
    // in the background is not the terminal's to stop.
    for (const int request : {SIGINT, SIGHUP}) {
        struct sigaction before = {};
        if (sigaction(request, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(request, &action, nullptr);
    }
    sigaction(SIGTERM, &action, nullptr);
    // Whoever read the run's output may be gone before the run ends (the terminal closed, the
    // program that started this one ended): a message nobody reads then fails quietly, and the
    // report is still written.
    signal(SIGPIPE, SIG_IGN);
}

bool WaitForInterruption() {
    if (wake_pipe[0] < 0) {
        return false;
    }
    char byte = 0;
    ssize_t got;
    while ((got = read(wake_pipe[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    return got == 1;
}

void InterruptionHandled() {}

void RequestInterruption() {
    OnSignal(SIGTERM);
}

void IgnoreInterruptions() {
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
}

#endif

bool RunInterrupted() {
    return requests.load() > 0;
}

struct InterruptionWatch::Shared {
    std::mutex mutex;
    bool over = false;  // the watch is gone: on_interruption must not run
    std::function<void()> on_interruption;
};

InterruptionWatch::InterruptionWatch(std::function<void()> on_interruption)
    : shared_(std::make_shared<Shared>()) {
    shared_->on_interruption = std::move(on_interruption);
    std::thread([shared = shared_] {
        if (!WaitForInterruption()) {
            return;
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->over) {
            return;
        }
        shared->on_interruption();
        InterruptionHandled();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(kExitInterrupted);
    }).detach();
}

InterruptionWatch::~InterruptionWatch() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->over = true;
}
