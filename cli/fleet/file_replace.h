// Writing a file that a reader must find either whole or not at all.
#pragma once

#include <string>

// Writes content to a temporary file beside path (UTF-8) and then puts it in path's place,
// replacing what was there. On failure nothing is left behind, path is as it was, and *error
// says what went wrong.
bool WriteFileWhole(const std::string& path, const std::string& content, std::string* error);
