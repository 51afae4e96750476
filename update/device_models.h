// The device models the updater knows: the name the operator picks and the signature that a
// firmware image for that model carries (also the remote file name of the upload).
#pragma once

#include <cstddef>
#include <string>

struct DeviceModel {
    const char* display_name;
    const char* signature;
};

// In the order the window lists them; the first is the default choice.
extern const DeviceModel kDeviceModels[];
extern const size_t kDeviceModelCount;

// The first model whose display name equals name ignoring letter case, or null when none does.
const DeviceModel* FindDeviceModel(const std::string& name);
// That model's signature, or an empty string when none matches.
std::string FindDeviceSignature(const std::string& name);
