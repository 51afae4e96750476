// The command line as UTF-8 on every platform.
#pragma once

#include <string>
#include <vector>

// On Windows, main's argv is in the ANSI code page and cannot spell every file name; the
// wide-character command line can. Elsewhere argv is already UTF-8 and is taken as it is.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
