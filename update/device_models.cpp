#include "device_models.h"

namespace {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The display names are ASCII, so comparing UTF-8 bytes with ASCII folding finds exactly the
// names that a comparison of lower-cased characters would find.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

}  // namespace

const DeviceModel kDeviceModels[] = {
    {"Kel Varuna NX", "KEL-VARUNA-NX"},
    {"Kel Ora NX", "KEL-ORA-NX"},
};
const size_t kDeviceModelCount = sizeof(kDeviceModels) / sizeof(kDeviceModels[0]);

std::string FindDeviceSignature(const std::string& name) {
    for (size_t i = 0; i < kDeviceModelCount; ++i) {
        if (EqualsIgnoringCase(name, kDeviceModels[i].display_name)) {
            return kDeviceModels[i].signature;
        }
    }
    return std::string();
}
