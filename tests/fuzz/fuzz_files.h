// The local files of the session target, made once per process: upload sources of the sizes at
// the protocol's edges, one past the first block-number roll-over, and the download destination.
// Their paths open the same files afresh, each with a position of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct UploadSource {
    std::string path;
    uint64_t size;
};

class FuzzFiles {
public:
    FuzzFiles();
    ~FuzzFiles();
    FuzzFiles(const FuzzFiles&) = delete;
    FuzzFiles& operator=(const FuzzFiles&) = delete;

    bool ok() const { return ok_; }
    const std::vector<UploadSource>& sources() const { return sources_; }
    const std::string& download_path() const { return download_path_; }

private:
    std::vector<int> fds_;
    std::vector<UploadSource> sources_;
    std::string download_path_;
    bool ok_ = false;
};

// The byte that the upload sources hold at offset where they are not sparse.
uint8_t PatternByte(uint64_t offset);
