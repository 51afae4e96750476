// One line on stderr that follows a transfer, redrawn in place, only on a terminal: that the
// program waits for the device and which retry it is on, then the bytes moved and the rate, with
// the percent and a bar when the size is known.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tftp.h"

// A byte count for people: "512 B", "2.0 MiB".
std::string FormatBytes(double bytes);

class ProgressBar {
public:
    // retries and retransmit: the transfer's, for the wording of a time-out (retry_wording.h).
    // The size and the bytes come from the module at each progress event.
    explicit ProgressBar(int retries, tftp_retransmit retransmit = TFTP_RETRANSMIT_FIXED);
    // Leaves the last bar on its own line, or clears a line that only said it was waiting.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Called just before the first packet goes out: shows that the program waits for the device.
    void Start();

    // The module's callback; user must point to a ProgressBar.
    static int Callback(int event, int value, const char* text, void* user);

    // The line for a state of the transfer, fitted to columns (exposed for the tests).
    // total_bytes is -1 when the size is not known (a server that announced none): then there
    // is no percent and no bar, only the bytes and the rate.
    static std::string FormatLine(int columns, int percent, int64_t total_bytes, uint64_t bytes,
                                  double seconds);
    // retries as RetriesToName gives them.
    static std::string FormatWaiting(int columns, int retry, int retries);

private:
    void OnProgress(int percent);
    void OnTimeout(int retry);
    void Draw(bool force);
    void Show(const std::string& line);

    bool enabled_;
    int retries_;  // as the wording names them
    tftp_retransmit retransmit_;
    int percent_ = -1;
    int retry_ = 0;
    int64_t total_bytes_ = -1;
    uint64_t bytes_ = 0;
    bool started_ = false;
    bool moving_ = false;      // a block has gone or come: the bar replaces the waiting line
    size_t shown_length_ = 0;  // the columns the line on the terminal holds, to blank the rest
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};
