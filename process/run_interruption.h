// Ctrl-C and its kin during an update: SIGINT, SIGTERM and SIGHUP on Linux; Ctrl+C, Ctrl+Break and
// the closing of the console on Windows. The first request asks the run to stop, so that it can
// stop its uploads and write down what became of every device; a second one ends the process
// at once, leaving no temporary file of ours behind.
#pragma once

#include <functional>
#include <memory>

// The exit status of a run that was interrupted, as a shell reports a program ended by SIGINT.
constexpr int kExitInterrupted = 130;

// Installs the handlers, once per process; later calls do nothing. On Linux the run also
// outlives the reader of its output (SIGPIPE is ignored), so that its report is written.
void CatchInterruptions();

// Whether the first request has come.
bool RunInterrupted();

// A request that the program makes of its own (the process that started it has ended), taken
// as the console's Ctrl+C or a SIGTERM would be: the first asks the run to stop, a later one
// ends the process at once.
void RequestInterruption();

// Blocks until the first request comes (for a thread that watches for it) and returns true;
// false at once when the handlers could not be installed, as no request will come.
bool WaitForInterruption();

// The run has written down what it must: a console that is being closed may end the process.
void InterruptionHandled();

// For a process that a run starts for each device: the run decides when its uploads stop, so
// requests that reach this process too (a console's Ctrl+C goes to every process on it, a
// terminal's to the whole process group) are ignored. Its parent can still end it.
void IgnoreInterruptions();

// For work that cannot be stopped between two of its steps (an upload in this process): while
// the watch lives, the first request runs on_interruption on a thread of its own, to write
// down how far the work got, and then ends the process with kExitInterrupted. Once the watch
// is destroyed, on_interruption never runs: the two exclude each other, so it may use what the
// work uses.
class InterruptionWatch {
public:
    explicit InterruptionWatch(std::function<void()> on_interruption);
    ~InterruptionWatch();
    InterruptionWatch(const InterruptionWatch&) = delete;
    InterruptionWatch& operator=(const InterruptionWatch&) = delete;

private:
    struct Shared;
    // Shared with the watching thread, which may wake after the watch is gone.
    std::shared_ptr<Shared> shared_;
};
