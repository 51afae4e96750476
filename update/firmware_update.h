// The firmware update as the operator starts it: checks the inputs in a fixed order, finds the
// model's signature, makes sure the image carries it, and uploads the image over TFTP. Knows
// nothing of windows or terminals; each front end shows the report it returns.
#pragma once

#include <cstdint>
#include <string>

#include "tftp.h"
#include "transfer_settings.h"

struct UpdateRequest {
    // Both as typed or pasted; the update reads them through UsableFirmwarePath and
    // SplitDeviceAddress, which drop the blanks and quotes that come with a copied path or address.
    std::string firmware_path;  // UTF-8
    std::string address;        // "host", "host:port", "[IPv6]:port" or a bare IPv6 address
    std::string device_name;    // a display name of the model table; empty when none is chosen
    TransferSettings transfer;
    tftp_callback callback = nullptr;  // progress and end events of the upload
    void* user = nullptr;              // passed to callback
};

// Every way an update ends, in the order the checks run; each has its own message.
enum class UpdateOutcome {
    kNoFirmwareFile,          // the path is empty
    kFirmwareFileMissing,     // the path names nothing
    kFirmwareFileUnreadable,  // something is there but cannot be read as a file: no permission,
                              // a folder, a pipe, a device
    kNoNetworkAddress,        // the host part of the address is empty
    kInvalidNetworkAddress,   // a numeric host that is not four parts, a port that is no port,
                              // or brackets around no IPv6 address
    kNoDevice,                // the device name matches no model
    kSignatureMismatch,       // the image does not carry the model's signature
    kUnknownHost,             // the host name does not resolve
    kFirmwareFileChanged,     // the file is no longer the one that was checked; nothing was sent
    kTimedOut,                // the device stopped answering
    kFailed,                  // any other non-zero transfer result
    kUpdated,                 // the device took the whole image
};

// The outcome's name in reports a machine reads, and between the processes of one run:
// "updated", "timed-out", "signature-mismatch" and so on.
const char* UpdateOutcomeName(UpdateOutcome outcome);

struct UpdateReport {
    UpdateOutcome outcome = UpdateOutcome::kNoFirmwareFile;
    std::string caption;
    std::string text;
    bool is_error = false;  // a transfer failure, shown with the error icon
    int result = 0;         // the transfer result; 0 when no transfer took place
    // The inputs as RunFirmwareUpdate read them (the path it checked, the address without its
    // surrounding blanks): what a front end that remembers its inputs keeps.
    std::string used_firmware_path;
    std::string used_address;
};

// The parts of the procedure that a front end may do its own way.
class UpdateHooks {
public:
    virtual ~UpdateHooks() = default;
    // Whether the image carries the signature; by default a scan of the file.
    virtual bool ContainsSignature(const std::string& path, const std::string& signature);
    // Called just before and just after the blocking upload.
    virtual void BeforeTransfer() {}
    virtual void AfterTransfer() {}
};

// The address checks of the update, for every front end that talks to a device: splits address
// into host and port, hands the port to the TFTP module (before the host is checked, as the window
// always has), and refuses brackets that hold no IPv6 address or are followed by anything but a
// port, an empty host, a port that is not a decimal number from 0 to 65535, and a host shaped
// like a number that is not four decimal parts. On success *host is what to hand on: a host name,
// an IPv6 address (without brackets), or the IPv4 address without leading zeros.
bool CheckDeviceAddress(const std::string& address, std::string* host, UpdateReport* failure);

// The image checks of the update, for every command that reads an image: refuses an empty path,
// one that names nothing, and anything there that cannot be read as a regular file. On success
// *checked, when not null, identifies the file that was examined.
bool CheckFirmwareFile(const std::string& path, tftp_file_identity* checked, UpdateReport* failure);

// The model check of the update: the signature of the model whose display name is device_name,
// letter case ignored, or false with the update's message when no model has that name.
bool CheckDeviceModel(const std::string& device_name, std::string* signature,
                      UpdateReport* failure);

// Looks up a host name that CheckDeviceAddress accepted, or the zone of an IPv6 address, and
// replaces the host by the address to send to, so that nothing is sent when it does not resolve;
// an IPv4 address passes unchanged.
bool ResolveDeviceHost(std::string* host, UpdateReport* failure);

// The zone of an IPv6 address that CheckDeviceAddress accepted, looked up as its upload looks it
// up: on this machine, with no network, so that a dry run and a run of many devices find a zone
// that names no interface before anything is sent. False with ResolveDeviceHost's message then;
// true for any other host (a host name is looked up by its upload alone).
bool CheckDeviceZone(const std::string& host, UpdateReport* failure);

// Both model checks of the update: device_name names a model and the image at path carries its
// signature, which comes back in *signature. hooks may be null.
bool CheckFirmwareModel(const std::string& path, const std::string& device_name, UpdateHooks* hooks,
                        std::string* signature, UpdateReport* failure);

// Runs one update and returns the message that ends it, with the inputs as it used them. Sets
// the TFTP module's server port (from the address) before the host is checked, so the checks
// after that leave it set.
UpdateReport RunFirmwareUpdate(const UpdateRequest& request, UpdateHooks* hooks = nullptr);

// The report for an image that does not carry the chosen model's signature.
UpdateReport ReportSignatureMismatch();

// The report for an image that is no longer the file that was checked; nothing was sent.
UpdateReport ReportFirmwareFileChanged();

// The rest of an update whose image passed both checks above, for one of many devices: the
// address checks, the name lookup and the upload, which sends the image (the path read as
// RunFirmwareUpdate reads it) only if it is still the file described by checked.
UpdateReport UploadCheckedFirmware(const UpdateRequest& request, const std::string& signature,
                                   const tftp_file_identity& checked, UpdateHooks* hooks = nullptr);

// The report for a transfer that ended with result (0, time-out or any other code).
UpdateReport ReportTransferResult(int result);
