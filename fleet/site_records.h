// A site's records (update --records): which devices took an image, by the last record of each.
// Every run's report in the site's folder is a record, and a device's last record is that of the
// latest run that names it, in the order of record_names.h. A device is not sent an image its
// last record says it took for the same model: a TFTP device cannot be asked which image it
// holds.
#pragma once

#include <map>
#include <string>
#include <vector>

// The image a device must have taken, and for which model.
struct RecordedImage {
    std::string sha256;  // hexadecimal, in any letter case
    std::string model;   // a model's name, in any letter case
};

struct SiteRecords {
    // By device (DeviceKey): the name of its last record, when that record says it took the
    // image for the model. A device whose last record says anything else is not here.
    std::map<std::string, std::string> took;
    // A sentence for each file left out because it cannot be read or is not a report.
    std::vector<std::string> left_out;
};

// Reads every record in folder but the file called own (this run's, not written yet). A refused
// run's record says nothing of its devices; a file that cannot be read, or is not a report, is
// left out (named in left_out) as though it were not there. A folder that is not there holds no
// records. False with *error only when the folder cannot be listed: the records are not known,
// and no device may be taken to hold the image.
bool ReadSiteRecords(const std::string& folder, const RecordedImage& image, const std::string& own,
                     SiteRecords* records, std::string* error);

// The name of the record by which the device at address took the image, or an empty string.
// Addresses compare as FindDuplicateAddress compares them ("10.0.0.005" is "10.0.0.5:69", a host
// name in any letter case).
std::string RecordOfImage(const SiteRecords& records, const std::string& address);
