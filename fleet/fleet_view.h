// What a run of update shows its operator, as the fleet tells it: the front end (the terminal
// of vennic-cli) implements this; the fleet knows nothing of terminals.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device_progress.h"
#include "firmware_update.h"
#include "run_report.h"

// The one upload of a run of one device, in this process.
class OneUploadView : public UpdateHooks {
public:
    // The module's events of the upload (tftp_callback's event, value and text).
    virtual void Event(int event, int value, const char* text) = 0;
    // The run is interrupted while the upload goes: a message about it follows.
    virtual void Interrupted() = 0;
};

class FleetView {
public:
    virtual ~FleetView() = default;
    // A message of the program's own about the run (a report that cannot be written).
    virtual void ProgramMessage(const std::string& text) = 0;
    // A finding in the window's words: a check that failed, a device's result.
    virtual void Finding(const std::string& text) = 0;
    // The result of a run that ended well ("Firmware updated."), on its own line.
    virtual void Result(const std::string& text) = 0;
    // Whether a run of one device should read the image's digest for the view, when no report
    // asks for it (the line after success on a terminal).
    virtual bool WantsImageDigest() const = 0;
    // The view of the upload of a run of one device; destroyed before the result is shown.
    virtual std::unique_ptr<OneUploadView> OneUpload(const TransferSettings& transfer) = 0;
    // One device was updated: the run as far as it is known and the device's record.
    virtual void Updated(const RunReport& run, const DeviceRecord& record) = 0;
    // The view of the uploads of a run of many devices.
    virtual std::unique_ptr<DeviceProgress> ManyUploads(const std::vector<std::string>& addresses,
                                                        const TransferSettings& transfer) = 0;
    // The end of a run of many devices, every device with its record.
    virtual void Summary(const RunReport& run) = 0;
};
