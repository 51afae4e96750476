/*
 * Draws a transfer's progress on stderr, rewriting one line in place. Callback passes progress
 * events to OnProgress, which updates the counters and calls Draw; Draw limits how often the line
 * is rewritten. When stderr is not a terminal, Callback drops the events and nothing is drawn.
 */
#include "progress_bar.h"

#include <cstdio>

#include "tftp.h"

#ifdef _WIN32
#include <io.h>
#define VENNIC_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define VENNIC_ISATTY(fd) isatty(fd)
#endif

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

void FormatBytes(double bytes, char* out, size_t size) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Stops at TiB, the last unit, however large the number: 1536 gives "1.5 KiB".
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    std::snprintf(out, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

}  // namespace

ProgressBar::ProgressBar(uint64_t total_bytes)
    : enabled_(VENNIC_ISATTY(2) != 0),
      total_bytes_(total_bytes),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

ProgressBar::~ProgressBar() {
    if (drawn_) {
        // Forced, because the last events may have fallen within the redraw interval and not be on
        // screen yet.
        Draw(true);
        std::fputc('\n', stderr);
    }
}

int ProgressBar::Callback(int event, int value, const char* /*text*/, void* user) {
    auto* bar = static_cast<ProgressBar*>(user);
    if (bar != nullptr && bar->enabled_ && event == TFTP_EVENT_PROGRESS) {
        bar->OnProgress(value);
    }
    return 0;
}

void ProgressBar::OnProgress(int percent) {
    ++blocks_;
    // A negative percent leaves the last known one in place; the block is counted all the same.
    if (percent >= 0) {
        percent_ = percent > 100 ? 100 : percent;
    }
    Draw(percent_ == 100);
}

void ProgressBar::Draw(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - last_draw_ < kRedrawInterval) {
        return;
    }
    last_draw_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    char done[32];
    char rate[32];
    if (total_bytes_ != 0) {
        // Estimated from the percent, not counted: 50% of 1 MiB shows as "512.0 KiB".
        const double bytes = static_cast<double>(total_bytes_) * percent_ / 100.0;
        FormatBytes(bytes, done, sizeof done);
        FormatBytes(seconds > 0 ? bytes / seconds : 0, rate, sizeof rate);
        // Rounds down, so 99% fills 29 of 30 cells and only 100% fills the bar.
        const int filled = percent_ * kBarWidth / 100;
        char bar[kBarWidth + 1];
        for (int i = 0; i < kBarWidth; ++i) {
            bar[i] = i < filled ? '#' : '.';
        }
        bar[kBarWidth] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%%  %s  %s/s ", bar, percent_, done, rate);
    } else {
        std::fprintf(stderr, "\r%llu blocks  %.1f s ", static_cast<unsigned long long>(blocks_),
                     seconds);
    }
    std::fflush(stderr);
}
