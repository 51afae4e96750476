// A one-line progress bar on stderr for the transfer callback, drawn only on a terminal.
#pragma once

#include <chrono>
#include <cstdint>

class ProgressBar {
public:
    // total_bytes: the file's size, or 0 when it is not known (a download).
    explicit ProgressBar(uint64_t total_bytes);
    // Ends the line if anything was drawn.
    ~ProgressBar();

    // The module's callback; user must point to a ProgressBar.
    static int Callback(int event, int value, const char* text, void* user);

    bool enabled() const { return enabled_; }

private:
    void OnProgress(int percent);
    void Draw(bool force);

    bool enabled_;
    uint64_t total_bytes_;
    int percent_ = 0;
    uint64_t blocks_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};
