#include "address_list.h"

#include <filesystem>
#include <fstream>
#include <map>

#include "device_address.h"
#include "device_host.h"
#include "tftp.h"

namespace {

std::string Trimmed(const std::string& text) {
    // A file written on Windows ends its lines with a carriage return.
    const char* blanks = " \t\r\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string DeviceKey(const std::string& address) {
    const DeviceAddress split = SplitDeviceAddress(address);
    if (!split.port_valid || !split.brackets_valid) {
        // No device: its upload refuses it by itself, and it is nobody's duplicate.
        return address;
    }
    std::string host;
    if (split.ipv6) {
        // In brackets, so that the port after it reads apart from the address's own colons.
        host = CanonicalIpv6Text(split.host);
        if (host.find(':') != std::string::npos) {
            host = "[" + host + "]";
        }
    } else if (ClassifyDeviceHost(split.host, &host) != DeviceHostForm::kAddress) {
        host = split.host;
        for (char& c : host) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    const uint16_t port = split.port == 0 ? TFTP_DEFAULT_PORT : split.port;
    return host + ":" + std::to_string(port);
}

bool ReadAddressesFile(const std::string& path, std::vector<std::string>* addresses,
                       std::string* error) {
    std::error_code ignored;
    const std::filesystem::path file = std::filesystem::u8path(path);
    std::ifstream in;
    if (std::filesystem::is_regular_file(file, ignored)) {
        in.open(file, std::ios::binary);
    }
    if (!in.is_open()) {
        *error = "the addresses file \"" + path + "\" cannot be read";
        return false;
    }
    std::string line;
    bool first_line = true;
    while (std::getline(in, line)) {
        if (first_line) {
            first_line = false;
            // Notepad may save with a byte order mark: UTF-8's is skipped; UTF-16 is not read.
            if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                line.erase(0, 3);
            } else if (line.compare(0, 2, "\xFF\xFE") == 0 || line.compare(0, 2, "\xFE\xFF") == 0) {
                *error = "the addresses file \"" + path + "\" is in UTF-16; save it as UTF-8";
                return false;
            }
        }
        const std::string address = Trimmed(line.substr(0, line.find('#')));
        if (!address.empty()) {
            addresses->push_back(address);
        }
    }
    if (in.bad()) {
        *error = "the addresses file \"" + path + "\" cannot be read to its end";
        return false;
    }
    return true;
}

std::string FindDuplicateAddress(const std::vector<std::string>& addresses) {
    std::map<std::string, std::string> seen;  // device -> the address that named it first
    for (const std::string& address : addresses) {
        const auto [first, inserted] = seen.emplace(DeviceKey(address), address);
        if (inserted) {
            continue;
        }
        if (first->second == address) {
            return "the address \"" + address + "\" is given more than once";
        }
        return "the addresses \"" + first->second + "\" and \"" + address +
               "\" name the same device";
    }
    return std::string();
}
