/*
 * Gives each test a uniquely named folder that is deleted with its object, and provides repeatable
 * test bytes and whole-file reading to go with it.
 */
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

TempDir::TempDir() {
    // Two folders made within the same clock tick still get different names.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() /
            ("vennic-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path TempDir::Write(const std::string& name, const std::vector<unsigned char>& bytes) const {
    const fs::path file = path_ / fs::u8path(name);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::vector<unsigned char> PatternBytes(size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    unsigned state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Mixing in the 1024-byte block index makes the value depend on position as well as on the
        // generator: bytes 0 to 1023 are XORed with 0, the next 1024 with 1.
        bytes[i] = static_cast<unsigned char>((state >> 16) ^ (i / 1024));
    }
    return bytes;
}

std::vector<unsigned char> ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
