/*
 * Runs one child process per address, up to jobs at a time, and turns the lines they print into
 * records and progress. Each child has a reader thread that only pushes lines into a shared
 * LineQueue. The calling thread alone takes them out and changes the records and counters, so the
 * queue is the only thing that needs a lock. A child gives up its place when its output has closed
 * and its process was waited for, not when it reports its end.
 */
#include "device_uploads.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "child_process.h"
#include "firmware_update.h"
#include "upload_events.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// Lines from every child's pipe, as they come; each child's reader thread adds to it.
class LineQueue {
public:
    struct Line {
        size_t device;
        std::optional<std::string> text;  // none: the child's output has ended
    };

    void Push(Line line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(std::move(line));
        }
        // Notifies after the lock is released, so the woken thread does not run straight into it.
        // One wake-up is enough, as a single thread takes lines.
        ready_.notify_one();
    }

    // Whatever has come, after waiting at most timeout for the first.
    std::deque<Line> Take(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_for(lock, timeout, [this] { return !lines_.empty(); });
        std::deque<Line> taken;
        // Empties the queue in one step, so the lines are handled without the lock and the readers
        // are not held up.
        taken.swap(lines_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Line> lines_;
};

void ReadLines(ChildProcess* child, size_t device, LineQueue* queue) {
    // Holds the start of a line whose end has not come yet: the chunks "ab\ncd" and "e\n" give the
    // lines "ab" and "cde".
    std::string pending;
    std::string chunk;
    while (child->Read(&chunk)) {
        pending += chunk;
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            // A Windows child's runtime ends its lines with CR LF.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            queue->Push({device, std::move(line)});
            pending.erase(0, end + 1);
        }
    }
    // The last push for this device, so its lines are all handled before its end. UploadToDevices
    // counts on getting this exactly once for each child it started.
    queue->Push({device, std::nullopt});
}

struct Upload {
    std::unique_ptr<ChildProcess> child;
    std::thread reader;
    // Steady time, so that a change of the system's clock does not distort the duration; the
    // record's start and end use the system clock.
    SteadyClock::time_point started;
    bool ended = false;  // its end event came
};

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

}  // namespace

std::vector<DeviceRecord> UploadToDevices(const std::vector<std::string>& addresses,
                                          const UploadArguments& arguments_for, int jobs,
                                          DeviceProgress* progress) {
    const std::string program = OwnExecutablePath();
    std::vector<DeviceRecord> records(addresses.size());
    // Sized once and never grown; a device's index is the same in addresses, records and uploads,
    // which keeps the records in address order whichever upload ends first.
    std::vector<Upload> uploads(addresses.size());
    LineQueue queue;
    size_t next = 0;
    size_t running = 0;
    size_t finished = 0;

    // Settles the record but leaves running and finished alone, because a child that has reported
    // its end may still be running.
    auto finish = [&](size_t device, bool updated, const std::string& message) {
        DeviceRecord& r = records[device];
        r.updated = updated;
        r.message = message;
        r.end = SystemClock::now();
        r.seconds = SecondsSince(uploads[device].started);
        progress->Show(device, updated ? DeviceState::kDone : DeviceState::kFailed, -1, 0, message);
    };

    while (finished < addresses.size()) {
        // With jobs at 2 and three addresses, devices 0 and 1 start at once, and device 2 when one
        // of them has ended.
        while (running < static_cast<size_t>(jobs) && next < addresses.size()) {
            const size_t device = next++;
            DeviceRecord& r = records[device];
            r.address = addresses[device];
            // Stands until an end event replaces it, so a child that never starts or never reports
            // counts as failed.
            r.outcome = "failed";
            r.start = SystemClock::now();
            Upload& u = uploads[device];
            u.started = SteadyClock::now();
            u.child = std::make_unique<ChildProcess>();
            std::string error;
            progress->Show(device, DeviceState::kWaiting, -1, 0);
            if (program.empty() ||
                !u.child->Start(program, arguments_for(addresses[device]), &error)) {
                finish(device, false,
                       program.empty() ? "the program's own path is not known" : error);
                // No reader was started, so no end will come through the queue: the device is
                // counted here, and its place goes to the next one.
                ++finished;
                continue;
            }
            u.reader = std::thread(ReadLines, u.child.get(), device, &queue);
            ++running;
        }
        // The time limit keeps the loop turning, so that Tick is also called while no child prints
        // anything.
        for (LineQueue::Line& line : queue.Take(std::chrono::milliseconds(100))) {
            Upload& u = uploads[line.device];
            DeviceRecord& r = records[line.device];
            if (!line.text) {
                // Joined before Wait, so the reader is done with the child. Pushing the end was
                // its last act, so this does not wait long.
                u.reader.join();
                const int exit_code = u.child->Wait();
                if (!u.ended) {
                    finish(line.device, false,
                           "The upload ended without a result (its process exited with code " +
                               std::to_string(exit_code) + ").");
                }
                --running;
                ++finished;
                continue;
            }
            UploadEvent event;
            // Once the end event has come, later lines are ignored and cannot change a settled
            // record. Lines that are not events are skipped.
            if (u.ended || !ParseUploadEvent(*line.text, &event)) {
                continue;
            }
            switch (event.kind) {
                case UploadEvent::kProgress:
                    r.bytes_sent = event.bytes;
                    progress->Show(line.device, DeviceState::kUploading, event.percent, 0);
                    break;
                case UploadEvent::kRetry:
                    progress->Show(line.device, DeviceState::kRetrying, -1, event.retry);
                    break;
                case UploadEvent::kEnd:
                    u.ended = true;
                    r.outcome = event.outcome;
                    r.code = event.code;
                    r.bytes_sent = event.bytes;
                    finish(line.device, event.outcome == UpdateOutcomeName(UpdateOutcome::kUpdated),
                           event.message);
                    break;
                case UploadEvent::kWaiting:
                default:
                    progress->Show(line.device, DeviceState::kWaiting, -1, 0);
                    break;
            }
        }
        progress->Tick();
    }
    progress->Finish();
    return records;
}
