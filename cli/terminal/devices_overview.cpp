#include "devices_overview.h"

#include <algorithm>
#include <cstdio>

#include "progress_bar.h"
#include "terminal.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string RetryText(int retry, int retries) {
    if (retries <= 0) {
        return "resend " + std::to_string(retry);
    }
    return "retry " + std::to_string(retry) + " of " + std::to_string(retries);
}

}  // namespace

DevicesOverview::DevicesOverview(std::vector<std::string> addresses, int retries)
    : retries_(retries) {
    for (std::string& address : addresses) {
        address_width_ = std::max(address_width_, address.size());
        devices_.push_back(Device{std::move(address)});
    }
    // Lines that do not all fit on the screen cannot be reached again to redraw them.
    in_place_ = StderrIsTerminal() && static_cast<int>(devices_.size()) < StderrRows() &&
                StderrFollowsCursorMoves();
    last_draw_ = std::chrono::steady_clock::now() - kRedrawInterval;
}

std::string DevicesOverview::FormatLine(const std::string& address, size_t address_width,
                                        DeviceState state, int percent, int retry, int retries,
                                        int columns) {
    std::string line = address;
    line.resize(std::max(address_width, address.size()), ' ');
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
            line += "retrying (" +
                    (retries > 0 ? std::to_string(retry) + " of " + std::to_string(retries)
                                 : RetryText(retry, retries)) +
                    ")";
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
    switch (state) {
        case DeviceState::kUploading:
            return address + ": uploading";
        case DeviceState::kRetrying:
            return address + ": no answer; " + RetryText(retry, retries);
        case DeviceState::kDone:
            return address + ": done";
        case DeviceState::kFailed:
            return address + ": failed: " + message;
        case DeviceState::kSkipped:
            return address + ": skipped: " + message;
        case DeviceState::kInterrupted:
            return address + ": interrupted";
        case DeviceState::kQueued:
            return address + ": queued";
        case DeviceState::kWaiting:
        default:
            return address + ": waiting for the device";
    }
}

void DevicesOverview::Show(size_t device, DeviceState state, int percent, int retry,
                           const std::string& message) {
    Device& d = devices_.at(device);
    const bool changed = !d.shown || d.state != state || d.retry != retry;
    d.state = state;
    d.retry = retry;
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
        text += "\x1b[" + std::to_string(devices_.size()) + "A";
    }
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
