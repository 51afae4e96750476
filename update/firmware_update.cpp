#include "firmware_update.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "device_address.h"
#include "device_host.h"
#include "device_models.h"
#include "pasted_text.h"
#include "signature_scan.h"

namespace {

UpdateReport Report(UpdateOutcome outcome, const char* caption, std::string text,
                    bool is_error = false, int result = 0) {
    UpdateReport report;
    report.outcome = outcome;
    report.caption = caption;
    report.text = std::move(text);
    report.is_error = is_error;
    report.result = result;
    return report;
}

UpdateReport UnreadableReport(bool during_transfer) {
    return Report(UpdateOutcome::kFirmwareFileUnreadable, "Unreadable Firmware File",
                  "The selected firmware file cannot be read.", during_transfer);
}

UpdateReport InvalidAddressReport() {
    return Report(UpdateOutcome::kInvalidNetworkAddress, "Invalid Network Address",
                  "The network address of the device is not valid.");
}

}  // namespace

const char* UpdateOutcomeName(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::kNoFirmwareFile:
            return "no-firmware-file";
        case UpdateOutcome::kFirmwareFileMissing:
            return "firmware-file-missing";
        case UpdateOutcome::kFirmwareFileUnreadable:
            return "firmware-file-unreadable";
        case UpdateOutcome::kNoNetworkAddress:
            return "no-network-address";
        case UpdateOutcome::kInvalidNetworkAddress:
            return "invalid-network-address";
        case UpdateOutcome::kNoDevice:
            return "no-device";
        case UpdateOutcome::kSignatureMismatch:
            return "signature-mismatch";
        case UpdateOutcome::kUnknownHost:
            return "unknown-host";
        case UpdateOutcome::kFirmwareFileChanged:
            return "firmware-file-changed";
        case UpdateOutcome::kTimedOut:
            return "timed-out";
        case UpdateOutcome::kFailed:
            return "failed";
        case UpdateOutcome::kUpdated:
            return "updated";
        default:
            return "unknown";
    }
}

bool UpdateHooks::ContainsSignature(const std::string& path, const std::string& signature) {
    return FileContainsSignature(path, signature);
}

UpdateReport ReportSignatureMismatch() {
    return Report(UpdateOutcome::kSignatureMismatch, "Signature Mismatch",
                  "The firmware file does not match the selected device.");
}

UpdateReport ReportFirmwareFileChanged() {
    return Report(UpdateOutcome::kFirmwareFileChanged, "Firmware File Changed",
                  "The firmware file changed after it was checked. Nothing was sent; please "
                  "start the update again.",
                  true, TFTP_RESULT_FILE_CHANGED);
}

UpdateReport ReportTransferResult(int result) {
    // Silent at the block after 65535 is a time-out like any other; the command line adds the
    // numbering to try (UpdateMessage), which the window has no setting for.
    if (result == TFTP_RESULT_TIMEOUT || result == TFTP_RESULT_SILENT_ROLLOVER_ZERO ||
        result == TFTP_RESULT_SILENT_ROLLOVER_ONE) {
        return Report(UpdateOutcome::kTimedOut, "Failure",
                      "Communication with the device timed out.", true, result);
    }
    if (result == TFTP_RESULT_LAST_BLOCK_UNCONFIRMED) {
        // A time-out like any other, whose cause the operator should know: the device may hold
        // the whole image.
        return Report(UpdateOutcome::kTimedOut, "Failure",
                      "Communication with the device timed out: the device did not confirm the "
                      "last block; the image may be complete; update again to be sure.",
                      true, result);
    }
    if (result != TFTP_OK) {
        return Report(UpdateOutcome::kFailed, "Failure",
                      "Firmware update failed with error code " + std::to_string(result) + ".",
                      true, result);
    }
    return Report(UpdateOutcome::kUpdated, "Success", "Firmware updated.");
}

bool CheckDeviceAddress(const std::string& address, std::string* host, UpdateReport* failure) {
    const DeviceAddress split = SplitDeviceAddress(address);
    tftp_set_port(split.port);
    if (!split.brackets_valid) {
        *failure = InvalidAddressReport();
        return false;
    }
    if (split.host.empty()) {
        *failure = Report(UpdateOutcome::kNoNetworkAddress, "No Network Address",
                          "Please enter the network address of the device.");
        return false;
    }
    // A control character (NUL included) is no part of any host: a NUL would cut the address
    // short on its way to the name service or another process, so it would reach another device.
    // The C1 controls (U+0080 to U+009F, in UTF-8 C2 80 to C2 9F) are control characters too.
    bool has_control = false;
    for (size_t i = 0; i < split.host.size(); ++i) {
        const auto c = static_cast<unsigned char>(split.host[i]);
        const auto next =
            i + 1 < split.host.size() ? static_cast<unsigned char>(split.host[i + 1]) : 0;
        has_control =
            has_control || c < 0x20 || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F);
    }
    // No name the name service can answer is longer than 253 characters (254 with the dot of
    // the root); a longer text is a mistake, however long (it would not even fit on the command
    // line of a device's upload process).
    const size_t kLongestHost = 254;
    if (!split.port_valid || has_control || split.host.size() > kLongestHost) {
        *failure = InvalidAddressReport();
        return false;
    }
    if (split.ipv6) {
        *host = split.host;  // its zone, if any, is looked up with the names
        return true;
    }
    std::string dotted;
    switch (ClassifyDeviceHost(split.host, &dotted)) {
        case DeviceHostForm::kAddress:
            *host = dotted;
            return true;
        case DeviceHostForm::kMalformedAddress:
            *failure = InvalidAddressReport();
            return false;
        case DeviceHostForm::kName:
        default:
            *host = split.host;
            return true;
    }
}

bool CheckFirmwareFile(const std::string& path, tftp_file_identity* checked,
                       UpdateReport* failure) {
    if (path.empty()) {
        *failure = Report(UpdateOutcome::kNoFirmwareFile, "No Firmware File",
                          "Please select a firmware file.");
        return false;
    }
    tftp_local_file_status status = TFTP_LOCAL_FILE_OK;
    FILE* image = tftp_open_local_file(path.c_str(), checked, &status);
    if (image != nullptr) {
        std::fclose(image);
        return true;
    }
    // Anything there that cannot be read as a file (no permission, a folder, a pipe, a device)
    // says so: "does not exist" would send the operator looking for a typing mistake.
    if (status == TFTP_LOCAL_FILE_UNREADABLE || status == TFTP_LOCAL_FILE_NOT_REGULAR) {
        *failure = UnreadableReport(false);
    } else {
        *failure = Report(UpdateOutcome::kFirmwareFileMissing, "No Firmware File",
                          "The selected firmware file does not exist.");
    }
    return false;
}

bool CheckDeviceModel(const std::string& device_name, std::string* signature,
                      UpdateReport* failure) {
    *signature = FindDeviceSignature(device_name);
    if (signature->empty()) {
        *failure = Report(UpdateOutcome::kNoDevice, "No Device", "Please select a device.");
        return false;
    }
    return true;
}

bool ResolveDeviceHost(std::string* host, UpdateReport* failure) {
    std::string dotted;
    if (ClassifyDeviceHost(*host, &dotted) == DeviceHostForm::kAddress) {
        return true;
    }
    if (!ResolveDeviceHostName(*host, &dotted)) {
        *failure = Report(UpdateOutcome::kUnknownHost, "Unknown Network Address",
                          "The network address of the device could not be resolved.");
        return false;
    }
    *host = dotted;
    return true;
}

bool CheckDeviceZone(const std::string& host, UpdateReport* failure) {
    if (!IsIpv6AddressText(host)) {
        return true;
    }
    std::string resolved = host;
    return ResolveDeviceHost(&resolved, failure);
}

bool CheckFirmwareModel(const std::string& path, const std::string& device_name, UpdateHooks* hooks,
                        std::string* signature, UpdateReport* failure) {
    UpdateHooks default_hooks;
    if (hooks == nullptr) {
        hooks = &default_hooks;
    }
    if (!CheckDeviceModel(device_name, signature, failure)) {
        return false;
    }
    if (!hooks->ContainsSignature(path, *signature)) {
        *failure = ReportSignatureMismatch();
        return false;
    }
    return true;
}

namespace {

// The upload itself, to a host that passed its checks and was looked up.
UpdateReport SendFirmware(const std::string& host, const UpdateRequest& request,
                          const std::string& signature, const tftp_file_identity& checked,
                          UpdateHooks* hooks) {
    // The signature doubles as the remote file name: the device picks the image up by it.
    hooks->BeforeTransfer();
    const int result =
        tftp_put_checked(host.c_str(), request.firmware_path.c_str(), signature.c_str(), &checked,
                         request.callback, request.transfer.timeout_ms, request.transfer.retries,
                         request.user, &request.transfer.options);
    hooks->AfterTransfer();
    // The module's own answers about the local file, before any packet went out.
    if (result == TFTP_RESULT_FILE_CHANGED) {
        return ReportFirmwareFileChanged();
    }
    if (result == TFTP_RESULT_NOT_REGULAR_FILE ||
        (result == TFTP_RESULT_LOCAL_READ && tftp_last_error_message() == nullptr)) {
        UpdateReport report = UnreadableReport(true);
        report.result = result;
        return report;
    }
    return ReportTransferResult(result);
}

// The whole update, of inputs already read the way pasted text is read.
UpdateReport RunReadUpdate(const UpdateRequest& request, UpdateHooks* hooks) {
    UpdateHooks default_hooks;
    if (hooks == nullptr) {
        hooks = &default_hooks;
    }
    // The file is examined once here and its identity kept: the upload sends it only if it is
    // still the file whose signature was checked.
    tftp_file_identity checked;
    UpdateReport failure;
    if (!CheckFirmwareFile(request.firmware_path, &checked, &failure)) {
        return failure;
    }
    std::string host;
    if (!CheckDeviceAddress(request.address, &host, &failure)) {
        return failure;
    }
    std::string signature;
    if (!CheckFirmwareModel(request.firmware_path, request.device_name, hooks, &signature,
                            &failure)) {
        return failure;
    }
    // Looked up only now, so that a slow name service does not hold up the local checks.
    if (!ResolveDeviceHost(&host, &failure)) {
        return failure;
    }
    return SendFirmware(host, request, signature, checked, hooks);
}

}  // namespace

UpdateReport RunFirmwareUpdate(const UpdateRequest& request, UpdateHooks* hooks) {
    UpdateRequest read = request;
    read.firmware_path = UsableFirmwarePath(request.firmware_path);
    read.address = TrimBlanks(request.address);
    UpdateReport report = RunReadUpdate(read, hooks);
    report.used_firmware_path = read.firmware_path;
    report.used_address = read.address;
    return report;
}

UpdateReport UploadCheckedFirmware(const UpdateRequest& request, const std::string& signature,
                                   const tftp_file_identity& checked, UpdateHooks* hooks) {
    UpdateHooks default_hooks;
    if (hooks == nullptr) {
        hooks = &default_hooks;
    }
    std::string host;
    UpdateReport failure;
    if (!CheckDeviceAddress(request.address, &host, &failure) ||
        !ResolveDeviceHost(&host, &failure)) {
        return failure;
    }
    UpdateRequest read = request;
    read.firmware_path = UsableFirmwarePath(request.firmware_path);
    return SendFirmware(host, read, signature, checked, hooks);
}
