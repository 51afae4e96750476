// One line on stderr that follows a transfer, redrawn in place, only on a terminal: that the
// program waits for the device and which retry it is on, then a bar with percent, bytes and rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ProgressBar {
public:
    // total_bytes: the file's size, or 0 when it is not known (a download); retries: how many
    // the transfer allows, for "retry 3 of 15".
    ProgressBar(uint64_t total_bytes, int retries);
    // Leaves the last bar on its own line, or clears a line that only said it was waiting.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Called just before the first packet goes out: shows that the program waits for the device.
    void Start();

    // The module's callback; user must point to a ProgressBar.
    static int Callback(int event, int value, const char* text, void* user);

    // The line for a state of the transfer, fitted to columns (exposed for the tests).
    static std::string FormatLine(int columns, int percent, uint64_t total_bytes, uint64_t blocks,
                                  double seconds);
    static std::string FormatWaiting(int columns, int retry, int retries);

private:
    void OnProgress(int percent);
    void OnTimeout(int retry);
    void Draw(bool force);
    void Show(const std::string& line);

    bool enabled_;
    uint64_t total_bytes_;
    int retries_;
    int percent_ = -1;
    int retry_ = 0;
    uint64_t blocks_ = 0;
    bool started_ = false;
    bool moving_ = false;      // a block has gone or come: the bar replaces the waiting line
    size_t shown_length_ = 0;  // what the line on the terminal holds, to blank what is left of it
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};
