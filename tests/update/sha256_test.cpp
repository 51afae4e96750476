// The image's digest against the FIPS 180-2 vectors, from memory and from a stream. The
// digest is the platform's own: OpenSSL's on Linux, the system's CNG on Windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "sha256.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The test vectors of FIPS 180-2, the long one fed in uneven pieces.
TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        Sha256 hash;
        hash.Add(c.input.data(), c.input.size());
        EXPECT_EQ(hash.HexDigest(), c.digest) << c.input;
    }
    Sha256 million;
    const std::string piece(999, 'a');
    for (size_t left = 1000000; left > 0;) {
        const size_t n = left < piece.size() ? left : piece.size();
        million.Add(piece.data(), n);
        left -= n;
    }
    EXPECT_EQ(million.HexDigest(),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    TempDir dir;
    const fs::path file = dir.Write("abc", {'a', 'b', 'c'});
    FILE* stream = std::fopen(file.string().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Sha256OfStream(stream),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::fclose(stream);
}

}  // namespace
