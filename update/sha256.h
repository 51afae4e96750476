// SHA-256 of a stream of bytes, from the platform's own well-kept implementation: OpenSSL's
// libcrypto on Linux, CNG (BCrypt) on Windows. Nothing of either shows outside this header.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False once the library has failed; the digest is then not to be trusted.
    bool ok() const { return ok_; }
    void Add(const void* data, size_t size);
    // The digest in lower-case hexadecimal, or an empty string when the library failed. Ends the
    // hash: nothing may be added afterwards.
    std::string HexDigest();

private:
    static constexpr size_t kDigestSize = 32;
    // The platform's part of HexDigest: the digest's bytes, false when the library failed.
    bool Finish(unsigned char (&digest)[kDigestSize]);

    void* state_ = nullptr;  // the library's context
    void* extra_ = nullptr;  // Windows: the algorithm provider
    bool ok_ = false;
};

// The digest of everything left to read in file, or an empty string when reading failed.
std::string Sha256OfStream(FILE* file);
