// Opening files by UTF-8 path on every platform.
#pragma once

#include <cstdio>
#include <string>

// fopen with a UTF-8 path (on Windows through the wide-character API, so that any character of
// the path survives); null when the file cannot be opened.
FILE* OpenUtf8File(const std::string& path, const char* mode);

// Opens the file at path for binary reading only if it is a regular file: a pipe or a device
// would make a read wait for a writer, or never end. Null otherwise.
FILE* OpenRegularFileForReading(const std::string& path);

// True when the path names an existing regular file (a folder is not one).
bool IsRegularFile(const std::string& path);
