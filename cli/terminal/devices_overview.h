// What the operator sees while many devices are updated, on stderr. On a terminal: one line per
// device (address, percent, state), redrawn in place. Otherwise (a pipe, a log file): one plain
// line for each change of a device's state, so that logs stay readable.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "device_progress.h"

class DevicesOverview : public DeviceProgress {
public:
    // retries: as RetriesToName gives them for the uploads' settings (retry_wording.h).
    DevicesOverview(const std::vector<std::string>& addresses, int retries);
    DevicesOverview(const DevicesOverview&) = delete;
    DevicesOverview& operator=(const DevicesOverview&) = delete;

    void Show(size_t device, DeviceState state, int percent, int retry,
              const std::string& message = std::string()) override;
    // Redraws the lines that changed, at most ten times a second.
    void Tick() override;
    // The last redraw; afterwards the cursor stands below the lines.
    void Finish() override;

    // One device's line on the terminal, the address padded to address_width columns, the whole
    // fitted to columns; the address's control characters escaped (exposed for the tests).
    static std::string FormatLine(const std::string& address, size_t address_width,
                                  DeviceState state, int percent, int retry, int retries,
                                  int columns);
    // One device's plain line for a change of its state, control characters escaped (exposed
    // for the tests).
    static std::string FormatEvent(const std::string& address, DeviceState state, int retry,
                                   int retries, const std::string& message);

private:
    struct Device {
        std::string address;
        DeviceState state = DeviceState::kQueued;
        int percent = -1;
        int retry = 0;
        bool shown = false;  // a plain line has been written for it
    };
    void Draw();

    std::vector<Device> devices_;
    int retries_;
    bool in_place_;
    size_t address_width_ = 0;  // columns of the widest address as shown
    bool drawn_ = false;        // the lines stand on the terminal, so a redraw moves up first
    bool dirty_ = true;
    std::chrono::steady_clock::time_point last_draw_;
};
