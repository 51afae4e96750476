// Inputs as operators paste them (a path from Explorer's "Copy as path", an address from a
// spreadsheet) and ports that are no ports, with how an update must end for each. The window's
// test and the command line's run the same table: both front ends must behave alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording_udp_server.h"
#include "temp_dir.h"

enum class PastedEnding {
    kUpdated,         // the image named by arrives arrives at the live server
    kReachedPort69,   // the write request went to port 69 of the 69 host, which never answers
    kInvalidAddress,  // "The network address of the device is not valid."; nothing sent
    kFileMissing,     // "The selected firmware file does not exist."; nothing sent
};

struct PastedInputCase {
    std::string what;
    std::string file;     // as pasted into the file field or given to --file
    std::string address;  // as pasted into the address field or given to --address
    PastedEnding ending;
    std::string arrives;       // kUpdated: the image (a name in the folder) whose bytes arrive
    std::string used_file;     // what the window keeps in its field and settings
    std::string used_address;  // likewise
};

// The images of the table, all for "Kel Ora NX", and a silent device at port 69 of a loopback
// address of its own (silent, since under Wine its answers would come from 127.0.0.1). The
// table's relative paths are relative to folder(): the test runs in it, and waits kTimeoutMs
// for each answer, kRetries times.
class PastedInputBed {
public:
    explicit PastedInputBed(uint16_t live_port);
    const std::filesystem::path& folder() const { return dir_.path(); }
    std::vector<unsigned char> Image(const std::string& name) const;
    // Null when port 69 could not be bound; the cases that need it are then left out.
    RecordingUdpServer* port69() const { return port69_.get(); }
    const std::vector<PastedInputCase>& cases() const { return cases_; }

    static constexpr const char* kDevice = "Kel Ora NX";
    static constexpr const char* kRemoteName = "KEL-ORA-NX";
    static constexpr int kTimeoutMs = 300;
    static constexpr int kRetries = 3;

private:
    TempDir dir_;
    std::unique_ptr<RecordingUdpServer> port69_;
    std::vector<PastedInputCase> cases_;
};

// The message an ending shows, in the window and on the command line.
std::string PastedEndingMessage(PastedEnding ending);
