/*
 * Turns the transfer's events into one stderr line that is overwritten in place. Callback starts
 * the clock if Start has not run, then hands progress to OnProgress and time-outs to OnTimeout;
 * both update the fields and call Draw, which picks the waiting line or the bar, and Show writes
 * it over the old one. When stderr is not a terminal, Start still sets the clock but nothing is
 * written. The destructor ends or blanks the line, so the object must go before other text is
 * printed.
 */
#include "progress_bar.h"

#include <cstdio>

#include "console.h"
#include "retry_wording.h"
#include "terminal_text.h"
#include "tftp.h"

namespace {

constexpr int kMaxBarWidth = 30;
constexpr int kMinBarWidth = 10;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

std::string FormatBytes(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // 1536 becomes 1.5 KiB; the unit stops at TiB, the last in the table, however large the
    // number.
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

ProgressBar::ProgressBar(int retries, tftp_retransmit retransmit)
    : enabled_(StderrIsTerminal()),
      retries_(RetriesToName(retries, retransmit)),
      retransmit_(retransmit) {}

ProgressBar::~ProgressBar() {
    if (!enabled_ || !started_) {
        return;
    }
    if (moving_) {
        // Forced, so that the final count shows even if the redraw limit had held it back.
        Draw(true);
        std::fputc('\n', stderr);
    } else {
        // Only "waiting" was shown; the message that follows says how the wait ended.
        std::fprintf(stderr, "\r%s\r", std::string(shown_length_, ' ').c_str());
    }
    std::fflush(stderr);
}

void ProgressBar::Start() {
    start_ = std::chrono::steady_clock::now();
    last_draw_ = start_;
    started_ = true;
    if (enabled_) {
        Draw(true);
    }
}

int ProgressBar::Callback(int event, int value, const char* /*text*/, void* user) {
    auto* bar = static_cast<ProgressBar*>(user);
    if (bar == nullptr || !bar->enabled_) {
        return 0;
    }
    if (!bar->started_) {
        bar->Start();
    }
    if (event == TFTP_EVENT_PROGRESS) {
        bar->OnProgress(value);
    } else if (event == TFTP_EVENT_TIMEOUT) {
        bar->OnTimeout(value);
    }
    return 0;
}

std::string ProgressBar::FormatLine(int columns, int percent, int64_t total_bytes, uint64_t bytes,
                                    double seconds) {
    const double moved = static_cast<double>(bytes);
    std::string line =
        FormatBytes(moved) + "  " + FormatBytes(seconds > 0 ? moved / seconds : 0) + "/s";
    const bool size_known = percent >= 0 && total_bytes >= 0;
    if (size_known) {
        char share[16];
        std::snprintf(share, sizeof share, "%3d%%  ", percent);
        line = share + line;
    }
    // "[", "] " and the free last column around the bar.
    const int room = columns - 1 - static_cast<int>(TextColumns(line)) - 3;
    if (size_known && room >= kMinBarWidth) {
        const int width = room < kMaxBarWidth ? room : kMaxBarWidth;
        // With columns 80 and 30 columns of text, room is 46 and width is capped at 30; 45 percent
        // then fills 13 cells. percent must not pass 100, or the count of dots would go below
        // zero; OnProgress caps it.
        const int filled = percent * width / 100;
        line = "[" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(width - filled), '.') + "] " + line;
    }
    return FitToWidth(line, columns);
}

std::string ProgressBar::FormatWaiting(int columns, int retry, int retries) {
    std::string line = "waiting for the device...";
    if (retry > 0) {
        line = NoAnswerText(retry, retries) + ", " + line;
    }
    return FitToWidth(line, columns);
}

void ProgressBar::OnProgress(int percent) {
    total_bytes_ = tftp_transfer_size();
    bytes_ = tftp_transfer_bytes();
    moving_ = true;
    // Progress ends the run of time-outs, so Draw leaves the waiting line for the bar again.
    retry_ = 0;
    if (percent >= 0) {
        percent_ = percent > 100 ? 100 : percent;
    }
    Draw(percent_ == 100);
}

void ProgressBar::OnTimeout(int retry) {
    // A time-out that is no news leaves the bar showing the transfer.
    if (!TimeoutIsNews(retransmit_, moving_, retry)) {
        return;
    }
    retry_ = retry;
    Draw(true);
}

void ProgressBar::Draw(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_draw_ < kRedrawInterval) {
        return;
    }
    last_draw_ = now;
    const int columns = StderrColumns();
    if (!moving_ || retry_ > 0) {
        Show(FormatWaiting(columns, retry_, retries_));
        return;
    }
    // Counted from Start, so the rate is an average that includes the wait for the first answer.
    const double seconds = std::chrono::duration<double>(now - start_).count();
    Show(FormatLine(columns, percent_, total_bytes_, bytes_, seconds));
}

void ProgressBar::Show(const std::string& line) {
    // A shorter line than the one before would leave the end of the old one standing.
    const size_t columns = TextColumns(line);
    // After a line of 40 columns, one of 25 is followed by 15 blanks.
    const size_t stale = shown_length_ > columns ? shown_length_ - columns : 0;
    std::fprintf(stderr, "\r%s%s", line.c_str(), std::string(stale, ' ').c_str());
    std::fflush(stderr);
    shown_length_ = columns;
}
