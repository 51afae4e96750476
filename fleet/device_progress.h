// How the uploads of many devices tell the operator's view where each device stands. The
// scheduler knows nothing of terminals; a view (the overview on stderr) implements this.
#pragma once

#include <cstddef>
#include <string>

enum class DeviceState {
    kQueued,     // not started yet
    kWaiting,    // started, waiting for the device's first answer
    kUploading,  // blocks are going out
    kRetrying,   // the device stopped answering; the last packet goes out again
    kDone,
    kFailed,
    kSkipped,      // never started: the roll-out stopped before it (message: why)
    kInterrupted,  // the run was interrupted before this device was finished
};

class DeviceProgress {
public:
    virtual ~DeviceProgress() = default;
    // The latest of one device. percent: -1 while unknown; retry: which retry (kRetrying);
    // message: why it failed or was skipped (kFailed, kSkipped).
    virtual void Show(size_t device, DeviceState state, int percent, int retry,
                      const std::string& message = std::string()) = 0;
    // Called often while the uploads run, so that a view can redraw on its own schedule.
    virtual void Tick() = 0;
    // The uploads are over.
    virtual void Finish() = 0;
};
