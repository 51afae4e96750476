// The devices of one update run: addresses typed on the command line and read from a file.
#pragma once

#include <string>
#include <vector>

// Appends the addresses of an addresses file: one a line, spaces and tabs around it ignored;
// blank lines and everything from a "#" to the end of its line are comments. False with *error
// (a sentence) when the file cannot be read, or when a line is not UTF-8 or holds a
// bidirectional control or a blank other than space and tab (naming the line): the file does
// not say plainly which devices it names.
bool ReadAddressesFile(const std::string& path, std::vector<std::string>* addresses,
                       std::string* error);

// The device an address reaches, as far as can be told without asking the name service: the
// host in its canonical form (an IPv4 address without leading zeros, an IPv6 address in its
// shortest form and in brackets, a name in lower case) and the port that will be used
// ("10.0.0.5:69" for "10.0.0.005", "[::1]:69" for "0:0::1"). Two addresses with the same key name
// the same device. An address that names no device is its own key.
std::string DeviceKey(const std::string& address);

// Names the first address that reaches the same device as an earlier one ("10.0.0.5" and
// "10.0.0.005:69" do), as a sentence, or returns an empty string when every device is named once.
std::string FindDuplicateAddress(const std::vector<std::string>& addresses);
