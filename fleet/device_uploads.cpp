/*
 * Runs one child process per address and turns what the children print into one record per device.
 * A single loop in UploadToDevices owns the records and does the starting, finishing and progress
 * calls; each started child gets a thread that only cuts its output into lines and puts them in a
 * shared queue. Each pass of the loop first lets the roll-out rules decide, then starts what they
 * allow, then handles the queued lines. The loop may end only when every reader thread has been
 * joined, because the queue and the children they use are locals of that function.
 */
#include "device_uploads.h"

#include <algorithm>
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

    // Called from the reader threads. The lock ends before the wake-up, so the woken loop does not
    // run into a mutex still held here. Waking one waiter is enough, since only the loop in
    // UploadToDevices takes lines.
    void Push(Line line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(std::move(line));
        }
        ready_.notify_one();
    }

    // Whatever has come, after waiting at most timeout for the first.
    std::deque<Line> Take(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before waiting too, so lines pushed while the loop was busy are
        // returned at once, and a spurious wake-up does not end the wait. After a time-out the
        // result is empty.
        ready_.wait_for(lock, timeout, [this] { return !lines_.empty(); });
        std::deque<Line> taken;
        taken.swap(lines_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Line> lines_;
};

// Runs on the child's own thread until Read returns false. A chunk may end in the middle of a
// line: "a\nb" followed by "c\n" gives "a" and then "bc". Text left without a newline at the end
// is dropped, so half an event is not queued as a whole one.
void ReadLines(ChildProcess* child, size_t device, LineQueue* queue) {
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
    // Must be the last push: the loop takes it as the sign that this thread can be joined and its
    // place given to another device.
    queue->Push({device, std::nullopt});
}

struct Upload {
    std::unique_ptr<ChildProcess> child;
    std::thread reader;
    // On the steady clock, so that a change of the system time during an upload does not distort
    // its duration.
    SteadyClock::time_point started;
    bool ended = false;  // its end event came
};

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Why no further upload starts: empty while they may.
class RolloutStop {
public:
    explicit RolloutStop(const RolloutRules& rules) : rules_(rules) {}

    // Looks at the devices finished so far (in their order) and the failures among them.
    void Update(const std::vector<bool>& finished, const std::vector<DeviceRecord>& records) {
        // An interruption also ends what runs after another reason stopped the starts.
        if (!interrupted_ && rules_.interrupted && rules_.interrupted()) {
            reason_ = "Not started: the run was interrupted.";
            interrupted_ = true;
            return;
        }
        // The first reason stays, however many devices fail later; only an interruption replaces
        // it.
        if (!reason_.empty()) {
            return;
        }
        size_t failed = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            // A record's updated means something only once finish has set it, so a device still
            // running is not counted as a failure.
            failed += finished[i] && !records[i].updated ? 1 : 0;
        }
        if (rules_.max_failures > 0 && failed >= rules_.max_failures) {
            reason_ = "Not started: " + std::to_string(failed) + " device" +
                      (failed == 1 ? "" : "s") + " failed (--max-failures " +
                      std::to_string(rules_.max_failures) + ").";
            return;
        }
        // With a canary of 3 and only 2 devices, the stage is those 2. It is judged when all of
        // them have finished, so one canary's failure does not by this rule hold back the other
        // canaries. With 0 the loop is skipped, both flags stay true and the stage opens at the
        // first call.
        const size_t canary = std::min(rules_.canary, records.size());
        bool canary_done = true;
        bool canary_updated = true;
        for (size_t i = 0; i < canary; ++i) {
            canary_done = canary_done && finished[i];
            canary_updated = canary_updated && records[i].updated;
        }
        if (canary_done && !canary_updated) {
            const std::string option = " (--canary " + std::to_string(rules_.canary) + ")";
            reason_ = canary == 1 ? "Not started: the first device" + option + " was not updated."
                                  : "Not started: not all of the first " + std::to_string(canary) +
                                        " devices" + option + " were updated.";
        }
        canary_open_ = canary_done;
    }

    // Whether device (by its place in the order) may start now.
    bool MayStart(size_t device) const {
        // With a canary of 2, devices 0 and 1 may start at once, while device 2 waits for the
        // stage to open.
        return reason_.empty() && (device < rules_.canary || canary_open_);
    }
    bool Stopped() const { return !reason_.empty(); }
    bool Interrupted() const { return interrupted_; }
    const std::string& Reason() const { return reason_; }

private:
    const RolloutRules& rules_;
    std::string reason_;
    bool interrupted_ = false;
    bool canary_open_ = false;  // every canary device was updated
};

}  // namespace

std::vector<DeviceRecord> UploadToDevices(const std::vector<std::string>& addresses,
                                          const UploadArguments& arguments_for,
                                          const RolloutRules& rules, DeviceProgress* progress) {
    const std::string program = OwnExecutablePath();
    const size_t count = addresses.size();
    // These vectors share one index, the device's place in addresses, which its queued lines carry
    // too, so the records keep that order whichever upload ends first.
    std::vector<DeviceRecord> records(count);
    std::vector<Upload> uploads(count);
    std::vector<bool> finished(count, false);
    for (size_t i = 0; i < count; ++i) {
        records[i].address = addresses[i];
    }
    LineQueue queue;
    RolloutStop stop(rules);
    size_t next = 0;
    size_t running = 0;
    size_t finished_count = 0;
    // Zero or less becomes 1; otherwise nothing could start and the loop below would not end.
    const size_t jobs = static_cast<size_t>(rules.jobs > 0 ? rules.jobs : 1);

    // Must run once per device, since finished_count decides when the loop ends, and only after
    // the device's started time is set, from which the seconds are taken.
    auto finish = [&](size_t device, const std::string& outcome, const std::string& message) {
        DeviceRecord& r = records[device];
        r.outcome = outcome;
        r.updated = outcome == UpdateOutcomeName(UpdateOutcome::kUpdated);
        r.message = message;
        r.end = SystemClock::now();
        r.seconds = SecondsSince(uploads[device].started);
        finished[device] = true;
        ++finished_count;
        DeviceState state = r.updated ? DeviceState::kDone : DeviceState::kFailed;
        if (outcome == kResultInterrupted) {
            state = DeviceState::kInterrupted;
        }
        progress->Show(device, state, -1, 0, message);
    };

    // Until every device has its result and every reader thread its pipe's end.
    while (finished_count < count || running > 0) {
        const bool was_interrupted = stop.Interrupted();
        stop.Update(finished, records);
        if (stop.Interrupted() && !was_interrupted) {
            // Ended at once: their reader threads see the pipes close, and an end event that
            // was written before still counts.
            for (Upload& u : uploads) {
                if (u.child && u.reader.joinable()) {
                    u.child->Kill();
                }
            }
        }
        while (running < jobs && next < count && stop.MayStart(next)) {
            const size_t device = next++;
            DeviceRecord& r = records[device];
            // Stands as the result unless an end event brings another: a failed start and a child
            // that ends without a result both hand it to finish.
            r.outcome = UpdateOutcomeName(UpdateOutcome::kFailed);
            r.start = SystemClock::now();
            Upload& u = uploads[device];
            u.started = SteadyClock::now();
            u.child = std::make_unique<ChildProcess>();
            std::string error;
            progress->Show(device, DeviceState::kWaiting, -1, 0);
            if (program.empty() ||
                !u.child->Start(program, arguments_for(addresses[device]), &error)) {
                // No reader thread exists for this device, so no end-of-output line will come: it
                // gets its result here and does not count as running.
                finish(device, r.outcome,
                       program.empty() ? "the program's own path is not known" : error);
                continue;
            }
            u.reader = std::thread(ReadLines, u.child.get(), device, &queue);
            ++running;
        }
        // A stop lets running uploads come to their end first, so no reader is left to join when
        // the loop is left here.
        if (running == 0 && stop.Stopped()) {
            // Nothing runs and nothing more starts: the rest were never started.
            const auto now = SystemClock::now();
            for (; next < count; ++next) {
                DeviceRecord& r = records[next];
                r.outcome = stop.Interrupted() ? kResultInterrupted : kResultSkipped;
                r.message = stop.Reason();
                r.start = now;
                r.end = now;
                finished[next] = true;
                ++finished_count;
                progress->Show(
                    next, stop.Interrupted() ? DeviceState::kInterrupted : DeviceState::kSkipped,
                    -1, 0, r.message);
            }
            break;
        }
        // The 100 ms limit brings the interruption check and Tick round again even while no child
        // writes anything.
        for (LineQueue::Line& line : queue.Take(std::chrono::milliseconds(100))) {
            Upload& u = uploads[line.device];
            DeviceRecord& r = records[line.device];
            if (!line.text) {
                u.reader.join();
                u.child->Wait();
                // A device whose end event came already has its result; finishing it again would
                // count it twice.
                if (!u.ended) {
                    if (stop.Interrupted()) {
                        finish(line.device, kResultInterrupted,
                               "The run was interrupted before the upload ended.");
                    } else {
                        finish(line.device, r.outcome,
                               "The upload ended without a result (" + u.child->EndText() + ").");
                    }
                }
                --running;
                continue;
            }
            UploadEvent event;
            // Output that is not an event is passed over, as is whatever follows the end event.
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
                    // The result is recorded now, but the job slot is freed only when the child's
                    // output ends, so a child still shutting down counts as running.
                    u.ended = true;
                    r.code = event.code;
                    r.bytes_sent = event.bytes;
                    finish(line.device, event.outcome, event.message);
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
