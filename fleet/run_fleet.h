// One run of update, one device or many: the addresses gathered and checked, the report made
// ready before anything is sent, the image and the model checked once, the devices that took it
// by their record left out, then the uploads as the roll-out's rules allow, and the run's report
// written whole. The one entry of the fleet.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device_uploads.h"
#include "firmware_update.h"
#include "fleet_view.h"
#include "run_report.h"

struct FleetRequest {
    std::vector<std::string> addresses;  // as given, in their order
    std::string addresses_file;          // a file of more addresses; empty: none
    std::string retry_failed;  // an earlier report whose devices not updated come last; or empty
    std::string file;          // the image, read as the window reads a path
    std::string device;        // the model's display name
    std::string report;        // where the run's report goes; empty: none
    // A site's folder of records: the run's report goes there as a new file, and a device whose
    // last record there says it took this image for this model is not sent it again. Empty: none.
    std::string records;
    // Every device is sent the image, whatever its records say.
    bool force = false;
    TransferSettings transfer;
    // Every check of an update, and nothing sent: what would be sent where; the report is not
    // written.
    bool dry_run = false;
    // The run is interrupted, as by a first Ctrl-C, when the process that started it ends.
    bool end_with_parent = false;
    // The command line (after the program) of the process that uploads the checked image to
    // one device of many.
    std::function<std::vector<std::string>(const UpdateRequest& request,
                                           const tftp_file_identity& checked)>
        upload_arguments;
};

enum class FleetEnd {
    kUpdated,      // every device took the image (a dry run: every check passed)
    kFailed,       // the run was refused, a device was not updated, or the report not written
    kInterrupted,  // interrupted (Ctrl-C, SIGTERM, the console closed, the parent ended)
};

struct FleetRun {
    FleetEnd end = FleetEnd::kFailed;
    RunReport report;  // as written with request.report and in request.records
};

// Runs request under rules (rules.interrupted is the process's interruption when empty) and
// shows it through view. Interruptions are caught from here on.
FleetRun RunFleet(const FleetRequest& request, RolloutRules rules, FleetView* view);
