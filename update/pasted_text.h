// What an operator pastes into the address and the file field: an address copied from a
// spreadsheet or a mail with blanks around it, a path copied from Explorer ("Copy as path") with
// double quotes around it. The window and the command line read both through these functions.
#pragma once

#include <string>

// text without the blanks (spaces, tabs, line ends) before and after it; blanks inside stay.
std::string TrimBlanks(const std::string& text);

// The firmware path to use for what was typed or pasted (UTF-8). Text that names an existing
// file or folder as it stands is used as it stands, so a file whose name really begins or ends
// with a blank still works when picked. Otherwise the first of these that names one is used:
// the text without surrounding blanks, then also without one pair of surrounding double quotes,
// then also without blanks inside those quotes; when none names anything, the last of them, so
// that the checks report on the path the operator meant.
std::string UsableFirmwarePath(const std::string& text);
