#include "fuzz_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Past 65535 blocks of 1024 bytes, so that both usual block sizes roll over; sparse, so it
// costs nothing on disk.
constexpr uint64_t kPastRollover = 1024ull * 65537 + 300;

bool WritePattern(int fd, uint64_t from, uint64_t to) {
    std::vector<uint8_t> bytes(to - from);
    for (uint64_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = PatternByte(from + i);
    }
    return pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(from)) ==
           static_cast<ssize_t>(bytes.size());
}

// The pattern covers the start and the blocks around the roll-over for every block size the
// target uses; between them the file reads as zeros.
bool MakeSource(const std::string& path, uint64_t size) {
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    auto cover = [&](uint64_t from, uint64_t to) {
        to = to < size ? to : size;
        if (ok && from < to) {
            ok = WritePattern(fd, from, to);
        }
    };
    cover(0, 1 << 20);
    for (uint64_t block_size : {512u, 1024u}) {
        cover(block_size * 65530, block_size * 65541);
    }
    cover(size > 8192 ? size - 8192 : 0, size);
    return close(fd) == 0 && ok;
}

}  // namespace

uint8_t PatternByte(uint64_t offset) {
    return static_cast<uint8_t>((offset * 2654435761u) >> 13);
}

// The files are unlinked as soon as they are made and reached through /proc/self/fd, so that
// nothing is left in /tmp however the process ends (libFuzzer leaves by _Exit, or on a crash).
FuzzFiles::FuzzFiles() {
    char templ[] = "/tmp/vennic-fuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        return;
    }
    const std::string dir = templ;
    ok_ = true;
    auto keep_open = [this](const std::string& path) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ok_ = ok_ && fd >= 0;
        fds_.push_back(fd);
        return "/proc/self/fd/" + std::to_string(fd);
    };
    const uint64_t sizes[] = {0, 1, 511, 512, 513, 1023, 1024, 1025, 3000, kPastRollover};
    for (uint64_t size : sizes) {
        const std::string path = dir + "/source-" + std::to_string(size) + ".bin";
        ok_ = ok_ && MakeSource(path, size);
        sources_.push_back({keep_open(path), size});
    }
    const std::string download = dir + "/download.bin";
    ok_ = ok_ && MakeSource(download, 0);
    download_path_ = keep_open(download);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

FuzzFiles::~FuzzFiles() {
    for (int fd : fds_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}
