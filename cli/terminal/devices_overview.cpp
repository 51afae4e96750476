/*
 * Keeps one record per device and shows them on stderr in one of two ways, chosen once in the
 * constructor. Show stores the new state; when lines cannot be redrawn in place it also writes a
 * plain event line for a change at once, otherwise it just marks the block dirty. Tick repaints
 * the whole block when it is dirty and the interval has passed, and Finish paints what Tick had
 * held back. Device numbers given to Show follow the order of the addresses passed to the
 * constructor.
 */
#include "devices_overview.h"

#include <algorithm>
#include <cstdio>

#include "console.h"
#include "retry_wording.h"
#include "terminal_text.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

DevicesOverview::DevicesOverview(const std::vector<std::string>& addresses, int retries)
    : retries_(retries) {
    for (const std::string& address : addresses) {
        // Measured on the escaped address, since that is what FormatLine pads.
        address_width_ = std::max(address_width_, TextColumns(VisibleText(address)));
        devices_.push_back(Device{address});
    }
    // Lines that do not all fit on the screen cannot be reached again to redraw them.
    in_place_ = StderrIsTerminal() && static_cast<int>(devices_.size()) < StderrRows() &&
                StderrFollowsCursorMoves();
    // Set one interval back, so the first Tick can draw without waiting.
    last_draw_ = std::chrono::steady_clock::now() - kRedrawInterval;
}

std::string DevicesOverview::FormatLine(const std::string& address, size_t address_width,
                                        DeviceState state, int percent, int retry, int retries,
                                        int columns) {
    std::string line = PadToColumns(VisibleText(address), address_width);
    // Five blanks hold the place of a percent not yet known: 42 prints as "  42%", also five wide,
    // so the states line up.
    char share[16] = "     ";
    if (percent >= 0) {
        std::snprintf(share, sizeof share, " %3d%%", percent > 100 ? 100 : percent);
    }
    line += std::string(" ") + share + "  ";
    switch (state) {
        case DeviceState::kUploading:
            line += "uploading";
            break;
        case DeviceState::kRetrying:
            line += NoAnswerText(retry, retries);
            break;
        case DeviceState::kDone:
            line += "done";
            break;
        case DeviceState::kFailed:
            line += "failed";
            break;
        case DeviceState::kSkipped:
            line += "skipped";
            break;
        case DeviceState::kInterrupted:
            line += "interrupted";
            break;
        case DeviceState::kQueued:
            line += "queued";
            break;
        case DeviceState::kWaiting:
        default:
            line += "waiting";
            break;
    }
    return FitToWidth(line, columns);
}

std::string DevicesOverview::FormatEvent(const std::string& address, DeviceState state, int retry,
                                         int retries, const std::string& message) {
    const std::string shown = VisibleText(address);
    switch (state) {
        case DeviceState::kUploading:
            return shown + ": uploading";
        case DeviceState::kRetrying:
            return shown + ": " + NoAnswerText(retry, retries);
        case DeviceState::kDone:
            return shown + ": done";
        case DeviceState::kFailed:
            return shown + ": failed: " + VisibleText(message);
        case DeviceState::kSkipped:
            return shown + ": skipped: " + VisibleText(message);
        case DeviceState::kInterrupted:
            return shown + ": interrupted";
        case DeviceState::kQueued:
            return shown + ": queued";
        case DeviceState::kWaiting:
        default:
            return shown + ": waiting for the device";
    }
}

void DevicesOverview::Show(size_t device, DeviceState state, int percent, int retry,
                           const std::string& message) {
    Device& d = devices_.at(device);
    // A higher percent alone is no change, so a log gets no line for each step of progress.
    const bool changed = !d.shown || d.state != state || d.retry != retry;
    d.state = state;
    d.retry = retry;
    // A negative percent keeps the last known one, so a device that fails part-way can still show
    // how far it got.
    if (percent >= 0) {
        d.percent = percent;
    }
    dirty_ = true;
    if (!in_place_ && changed) {
        std::fprintf(stderr, "%s\n",
                     FormatEvent(d.address, state, retry, retries_, message).c_str());
        std::fflush(stderr);
    }
    d.shown = true;
}

void DevicesOverview::Tick() {
    if (in_place_ && dirty_ && std::chrono::steady_clock::now() - last_draw_ >= kRedrawInterval) {
        Draw();
    }
}

void DevicesOverview::Finish() {
    if (in_place_ && (dirty_ || !drawn_)) {
        Draw();
    }
}

void DevicesOverview::Draw() {
    std::string text;
    if (drawn_) {
        // Each line ended in a newline, so the cursor stands just below the block; with 3 devices,
        // "\x1b[3A" takes it back to the first line.
        text += "\x1b[" + std::to_string(devices_.size()) + "A";
    }
    // Read anew for each redraw, so lines are fitted to a window resized since.
    const int columns = StderrColumns();
    for (const Device& d : devices_) {
        // Back to the first column, the line, then away with what is left of the old one.
        text +=
            "\r" +
            FormatLine(d.address, address_width_, d.state, d.percent, d.retry, retries_, columns) +
            "\x1b[K\n";
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
    dirty_ = false;
    last_draw_ = std::chrono::steady_clock::now();
}
