#include "signature_scan.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tftp.h"

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// First position of needle in haystack, found by a first-byte test before the full compare.
bool ContainsBytes(const unsigned char* haystack, size_t length, const std::string& needle) {
    const size_t n = needle.size();
    if (length < n) {
        return false;
    }
    const unsigned char first = static_cast<unsigned char>(needle[0]);
    const unsigned char* p = haystack;
    const unsigned char* last_start = haystack + (length - n);
    while (p <= last_start) {
        p = static_cast<const unsigned char*>(
            std::memchr(p, first, static_cast<size_t>(last_start - p) + 1));
        if (p == nullptr) {
            return false;
        }
        if (std::memcmp(p, needle.data(), n) == 0) {
            return true;
        }
        ++p;
    }
    return false;
}

}  // namespace

bool FileContainsSignature(const std::string& path, const std::string& signature,
                           size_t chunk_size) {
    if (signature.empty()) {
        return false;
    }
    std::unique_ptr<FILE, FileCloser> file(tftp_open_local_file(path.c_str(), nullptr, nullptr));
    if (!file) {
        return false;
    }
    // The tail of each chunk, one byte shorter than the signature, is kept in front of the next
    // so that a signature split across two reads is still seen whole.
    const size_t keep = signature.size() - 1;
    if (chunk_size < 1) {
        chunk_size = 1;
    }
    std::vector<unsigned char> buffer(keep + chunk_size);
    size_t kept = 0;
    for (;;) {
        const size_t got = std::fread(buffer.data() + kept, 1, chunk_size, file.get());
        const size_t filled = kept + got;
        if (ContainsBytes(buffer.data(), filled, signature)) {
            return true;
        }
        if (got < chunk_size) {
            // A short read is the end of the file or a read error; either way nothing more
            // can be searched, and bytes that were not read are never searched.
            return false;
        }
        kept = filled < keep ? filled : keep;
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
    }
}
