/*
 * Turns the finished hash into text and feeds streams through Add, with an empty string for
 * failure.
 */
#include "sha256.h"

#include <vector>

std::string Sha256::HexDigest() {
    unsigned char digest[kDigestSize];
    const bool finished = Finish(digest);
    ok_ = false;  // the hash is over either way
    if (!finished) {
        return std::string();
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        // High half first: byte 0x0a gives "0a".
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string Sha256OfStream(FILE* file) {
    Sha256 hash;
    std::vector<unsigned char> chunk(1 << 20);
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        hash.Add(chunk.data(), got);
    }
    // fread also returns 0 on an error; without this test a partly read file would get a digest.
    if (std::ferror(file)) {
        return std::string();
    }
    return hash.HexDigest();
}
