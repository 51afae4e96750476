// The record of one run in a site's folder of records (update --records): a new file of the
// run's own, named as record_names.h says, never in place of a file that is there. Its name is
// taken before anything is sent, held by an empty file, and the report takes that file's place
// whole at the end, as --report writes a report.
#pragma once

#include <chrono>
#include <string>

#include "run_report.h"

class RunRecordFile {
public:
    RunRecordFile() = default;
    // A record never written leaves no file: the empty one that held its name is removed.
    ~RunRecordFile();
    RunRecordFile(const RunRecordFile&) = delete;
    RunRecordFile& operator=(const RunRecordFile&) = delete;

    // Makes folder if it is not there (*made says so) and takes the first name that is free for
    // the second the run began. False with *error (a sentence naming folder) when no record can
    // be written there.
    bool Open(const std::string& folder, std::chrono::system_clock::time_point began, bool* made,
              std::string* error);
    // Whether Open succeeded and Write has not been called yet.
    bool IsOpen() const { return report_.IsOpen(); }
    // The record's file name ("20261215T105348Z.json") and its path in the folder.
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    // Writes report whole in place of the empty file; false with *error otherwise. Once only.
    bool Write(const RunReport& report, std::string* error);

private:
    std::string name_;
    std::string path_;
    RunReportFile report_;
    bool holding_ = false;  // the empty file that holds the name is this run's, unwritten
};

// What Open checks, for a run that writes nothing (a dry run): a folder where a record can be
// written, or none yet (*missing; a run would make it). Nothing is made or left behind. False
// with *error (a sentence naming folder) otherwise.
bool CheckRecordsFolder(const std::string& folder, bool* missing, std::string* error);
