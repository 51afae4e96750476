#include "address_list.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "deceptive_characters.h"
#include "device_address.h"
#include "device_host.h"
#include "tftp.h"
#include "utf8_character.h"

namespace {

// As large as the largest report of a run: far more devices than any run takes.
constexpr uintmax_t kLargestAddressesFile = uintmax_t{256} << 20;

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string CodePoint(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// A character a terminal does not show as a character, which in a comment can redraw or erase
// what the line shows (a backspace, an escape sequence): the C0 controls but tab, DEL, the C1
// controls.
bool IsControl(char32_t c) {
    return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F);
}

// What makes a line show otherwise than it reads, or an empty string; comments included, since
// the operator reads the whole line. Control characters before the comment are left to the
// address check, which names the address they are in.
std::string DeceptiveLine(const std::string& line) {
    const size_t comment = line.find('#');
    for (size_t at = 0; at < line.size();) {
        const Utf8Character c = Utf8CharacterAt(line.data(), line.size(), at);
        if (c.length == 0) {
            return "is not UTF-8; save the file as UTF-8";
        }
        if (comment != std::string::npos && at > comment && IsControl(c.value)) {
            return "holds a control character (" + CodePoint(c.value) +
                   ") in its comment, which can change what the line shows";
        }
        if (IsBidirectionalControl(c.value)) {
            return "holds a bidirectional control character (" + CodePoint(c.value) +
                   "), which shows text in another order than it reads";
        }
        if (IsBlankOtherThanSpaceOrTab(c.value)) {
            return "holds a blank other than space and tab (" + CodePoint(c.value) + ")";
        }
        at += c.length;
    }
    return std::string();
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
    // No list of devices is this large, and reading one would take the memory of the machine.
    const uintmax_t size = std::filesystem::file_size(file, ignored);
    if (size != static_cast<uintmax_t>(-1) && size > kLargestAddressesFile) {
        *error = "the addresses file \"" + path + "\" is too large to be a list of devices";
        return false;
    }
    // Taken only once the whole file has been read: a refused file gives no device.
    std::vector<std::string> listed;
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        if (number == 1) {
            // Notepad may save with a byte order mark: UTF-8's is skipped; UTF-16 is not read.
            if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                line.erase(0, 3);
            } else if (line.compare(0, 2, "\xFF\xFE") == 0 || line.compare(0, 2, "\xFE\xFF") == 0) {
                *error = "the addresses file \"" + path + "\" is in UTF-16; save it as UTF-8";
                return false;
            }
        }
        // A file written on Windows ends its lines with a carriage return.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string deceptive = DeceptiveLine(line);
        if (!deceptive.empty()) {
            *error = "line " + std::to_string(number) + " of the addresses file \"" + path + "\" " +
                     deceptive;
            return false;
        }
        const std::string address = Trimmed(line.substr(0, line.find('#')));
        if (!address.empty()) {
            listed.push_back(address);
        }
    }
    if (in.bad()) {
        *error = "the addresses file \"" + path + "\" cannot be read to its end";
        return false;
    }
    addresses->insert(addresses->end(), listed.begin(), listed.end());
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
