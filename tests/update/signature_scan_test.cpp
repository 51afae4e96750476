// The signature check that decides between "Signature Mismatch" and the upload.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>
#include <vector>

#include "signature_scan.h"
#include "temp_dir.h"

namespace {

const std::string kSignature = "KEL-VARUNA-NX";

std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

std::vector<unsigned char> Filler(size_t size) {
    return std::vector<unsigned char>(size, 'K');
}

std::vector<unsigned char> Join(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ContentCase {
    const char* what;
    std::vector<unsigned char> content;
    bool found;
};

TEST(FileContainsSignature, ContentTable) {
    const std::vector<ContentCase> cases = {
        {"exactly the signature", Bytes(kSignature), true},
        {"at the start", Join(Bytes(kSignature), Filler(100)), true},
        {"ending with the last byte", Join(Filler(100), Bytes(kSignature)), true},
        {"in the middle, after near misses",
         Join(Bytes("KEL-VARUNA-N_KEL-VARUNA-"), Join(Bytes(kSignature), Filler(3))), true},
        {"one byte short", Bytes(kSignature.substr(0, kSignature.size() - 1)), false},
        {"empty file", {}, false},
        {"lower case", Bytes("kel-varuna-nx"), false},
        {"the other model's signature", Bytes("xxKEL-ORA-NXxx"), false},
        {"wide characters", Bytes(std::string("K\0E\0L\0-\0V\0A\0R\0U\0N\0A\0-\0N\0X\0", 26)),
         false},
        {"signature bytes among zeros",
         Join(std::vector<unsigned char>(5000, 0), Bytes(kSignature)), true},
    };
    TempDir dir;
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir.Write("image.bin", c.content);
        EXPECT_EQ(FileContainsSignature(file.u8string(), kSignature), c.found);
    }
}

TEST(FileContainsSignature, WhatCannotBeReadIsNotFound) {
    TempDir dir;
    EXPECT_FALSE(FileContainsSignature((dir.path() / "missing.bin").u8string(), kSignature));
    // A folder opens on some systems but cannot be read.
    EXPECT_FALSE(FileContainsSignature(dir.path().u8string(), kSignature));
    EXPECT_FALSE(FileContainsSignature("", kSignature));
    const auto file = dir.Write("image.bin", Bytes(kSignature));
    EXPECT_FALSE(FileContainsSignature(file.u8string(), ""));
#ifndef _WIN32
    // Opening a pipe for reading would wait for a writer that never comes.
    const auto pipe = dir.path() / "pipe.bin";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(FileContainsSignature(pipe.u8string(), kSignature));
    EXPECT_FALSE(FileContainsSignature("/dev/zero", kSignature)) << "a device never ends";
#endif
}

TEST(FileContainsSignature, PathIsUtf8) {
    TempDir dir;
    const auto file = dir.Write("F\xC3\xBCrmware \xE2\x82\xAC.bin", Bytes("..KEL-ORA-NX.."));
    EXPECT_TRUE(FileContainsSignature(file.u8string(), "KEL-ORA-NX"));
}

// Every split of the signature between two chunks, and chunks smaller than the signature.
TEST(FileContainsSignature, SignatureAcrossChunkBoundaries) {
    TempDir dir;
    const size_t chunk = 64;
    for (size_t offset = chunk - kSignature.size(); offset <= chunk; ++offset) {
        SCOPED_TRACE("signature at offset " + std::to_string(offset));
        const auto file =
            dir.Write("image.bin", Join(Join(Filler(offset), Bytes(kSignature)), Filler(7)));
        EXPECT_TRUE(FileContainsSignature(file.u8string(), kSignature, chunk));
        EXPECT_TRUE(FileContainsSignature(file.u8string(), kSignature, 5));
        EXPECT_TRUE(FileContainsSignature(file.u8string(), kSignature, 1));
    }
    // A signature cut in two by other bytes must not be pieced together from two chunks.
    const auto split =
        dir.Write("split.bin", Join(Join(Filler(chunk - 6), Bytes("KEL-VA")), Bytes("xRUNA-NX")));
    EXPECT_FALSE(FileContainsSignature(split.u8string(), kSignature, chunk));

    // A file ending in the first bytes of the signature, whose earlier bytes hold the rest at
    // the place in the buffer that a short last read leaves untouched: only bytes read in this
    // pass may be searched.
    std::vector<unsigned char> stale(chunk + 5, 'x');
    const std::string tail = "ARUNA-NX";
    std::copy(tail.begin(), tail.end(), stale.begin() + 17);
    const std::string head = "KEL-V";
    std::copy(head.begin(), head.end(), stale.begin() + chunk);
    const auto stale_file = dir.Write("stale.bin", stale);
    EXPECT_FALSE(FileContainsSignature(stale_file.u8string(), kSignature, chunk));
}

TEST(FileContainsSignature, LargeFileWithTheSignatureNearTheEnd) {
    TempDir dir;
    auto content = PatternBytes(3 * kSignatureScanChunk + 123);
    const size_t at = content.size() - kSignature.size() - 10;
    std::copy(kSignature.begin(), kSignature.end(), content.begin() + static_cast<long>(at));
    const auto file = dir.Write("big.bin", content);
    EXPECT_TRUE(FileContainsSignature(file.u8string(), kSignature));
    EXPECT_FALSE(FileContainsSignature(file.u8string(), "KEL-ORA-NX"));
}

}  // namespace
