#include <windows.h>
// bcrypt.h needs what windows.h defines first.
#include <bcrypt.h>

#include "sha256.h"

namespace {

bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

}  // namespace

Sha256::Sha256() {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return;
    }
    extra_ = algorithm;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // With no object buffer the provider keeps the hash's memory itself (Windows 7 and later).
    ok_ = Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    state_ = hash;
}

Sha256::~Sha256() {
    if (state_ != nullptr) {
        BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
    }
    if (extra_ != nullptr) {
        BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(extra_), 0);
    }
}

void Sha256::Add(const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // BCrypt takes at most a ULONG's worth at a time.
    while (ok_ && size > 0) {
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        ok_ = Succeeded(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_),
                                       const_cast<PUCHAR>(bytes), piece, 0));
        bytes += piece;
        size -= piece;
    }
}

bool Sha256::Finish(unsigned char (&digest)[kDigestSize]) {
    return ok_ && Succeeded(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest,
                                             kDigestSize, 0));
}
