#include "device_models.h"

#include "ascii_text.h"

const DeviceModel kDeviceModels[] = {
    {"Kel Varuna NX", "KEL-VARUNA-NX"},
    {"Kel Ora NX", "KEL-ORA-NX"},
};
const size_t kDeviceModelCount = sizeof(kDeviceModels) / sizeof(kDeviceModels[0]);

const DeviceModel* FindDeviceModel(const std::string& name) {
    for (size_t i = 0; i < kDeviceModelCount; ++i) {
        // The display names are ASCII, so comparing UTF-8 bytes with ASCII folding finds exactly
        // the names that a comparison of lower-cased characters would find.
        if (ascii_equals_ignoring_case(name.data(), name.size(), kDeviceModels[i].display_name)) {
            return &kDeviceModels[i];
        }
    }
    return nullptr;
}

std::string FindDeviceSignature(const std::string& name) {
    const DeviceModel* model = FindDeviceModel(name);
    return model != nullptr ? model->signature : std::string();
}
