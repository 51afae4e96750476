// A temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes bytes to a file in the folder and returns its full path.
    std::filesystem::path Write(const std::string& name,
                                const std::vector<unsigned char>& bytes) const;

private:
    std::filesystem::path path_;
};

// Bytes whose value depends on their position, so a misplaced block shows.
std::vector<unsigned char> PatternBytes(size_t size, unsigned seed = 1);
std::vector<unsigned char> ReadAll(const std::filesystem::path& file);
