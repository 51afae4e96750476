// The devices of one update run: addresses typed on the command line and read from a file.
#pragma once

#include <string>
#include <vector>

// Appends the addresses of an addresses file: one a line, blanks around it ignored; blank lines
// and everything from a "#" to the end of its line are comments. False with *error (a sentence)
// when the file cannot be read.
bool ReadAddressesFile(const std::string& path, std::vector<std::string>* addresses,
                       std::string* error);

// Names the first address that reaches the same device as an earlier one ("10.0.0.5" and
// "10.0.0.005:69" do), as a sentence, or returns an empty string when every device is named once.
std::string FindDuplicateAddress(const std::vector<std::string>& addresses);
