// Whether a firmware image carries a model's signature somewhere in its bytes.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kSignatureScanChunk = 1 << 20;

// True when the file at path (UTF-8) contains the bytes of signature, compared exactly. False
// when the file cannot be opened, is no regular file, or a read fails before the signature was
// seen, and for an empty signature. The file is read in chunks of chunk_size bytes, so memory stays
// bounded whatever the file's size.
bool FileContainsSignature(const std::string& path, const std::string& signature,
                           size_t chunk_size = kSignatureScanChunk);
