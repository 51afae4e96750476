// The names of a site's records: one file per run, named by the UTC second the run began
// ("20261215T105348Z.json"), with a number after it for the runs that began in the same second
// ("20261215T105348Z-1.json", "-2", ... "-10"), and the order of the runs they name.
#pragma once

#include <chrono>
#include <string>

// The UTC second of instant as a record's name begins: "20261215T105348Z".
std::string RecordStamp(std::chrono::system_clock::time_point instant);

// "STAMP.json" for the first run of a second (number 0), "STAMP-N.json" for the others.
std::string RecordName(const std::string& stamp, unsigned number);

// Whether the file called name is read as a record: its name ends in ".json", in any letter case
// (a record copied through Windows may come back as ".JSON").
bool IsRecordName(const std::string& name);

// Whether the run recorded in the file called a came before the one in b: by the time stamp, then
// by the number, which the names alone do not sort ("-10" sorts before "-2" as text). Any other
// name sorts by its text, with the number 0.
bool RecordRunsBefore(const std::string& a, const std::string& b);
