// Inputs as operators paste them (a path from Explorer's "Copy as path", an address from a
// spreadsheet) and ports that are no ports, with how an update must end for each. The window's
// test and the command line's run the same table: both front ends must behave alike.
#pragma once

#include <cstdint>
#include <filesystem>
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

// The images of the table, all for "Kel Ora NX", the live server, and a silent device at port
// 69 of a loopback address of its own (silent, since under Wine its answers would come from
// 127.0.0.1). The table's relative paths are relative to the images' folder, which is the
// working folder while the bed exists. A test waits kTimeoutMs for each answer, kRetries times.
class PastedInputBed {
public:
    // live_port and live_folder: the live server's port and the folder it stores into.
    PastedInputBed(uint16_t live_port, std::filesystem::path live_folder);
    ~PastedInputBed();
    const std::vector<PastedInputCase>& cases() const { return cases_; }

    // Before a case: nothing has arrived at the live server.
    void ForgetArrivals();
    // After a case: the live server has the image the case sends, or nothing, and the device at
    // port 69 heard from the update exactly when the case says so.
    void ExpectArrivals(const PastedInputCase& c);

    static constexpr const char* kDevice = "Kel Ora NX";
    static constexpr const char* kRemoteName = "KEL-ORA-NX";
    static constexpr int kTimeoutMs = 300;
    static constexpr int kRetries = 3;

private:
    TempDir dir_;
    std::filesystem::path arrived_;  // where the live server stores the image
    std::filesystem::path working_folder_before_;
    std::unique_ptr<RecordingUdpServer> port69_;  // null when port 69 could not be bound
    size_t port69_requests_ = 0;                  // so far
    std::vector<PastedInputCase> cases_;
};

// The message an ending shows, in the window and on the command line.
std::string PastedEndingMessage(PastedEnding ending);
