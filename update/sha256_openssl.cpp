/*
 * Runs Sha256 on an OpenSSL context owned through state_; once a call fails, ok_ stays false and
 * Add and Finish skip the library.
 */
#include <openssl/evp.h>

#include "sha256.h"

Sha256::Sha256() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    state_ = context;
    ok_ = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() {
    // EVP_MD_CTX_free accepts null, so a failed allocation needs no test.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_));
}

void Sha256::Add(const void* data, size_t size) {
    if (ok_ && size > 0) {
        ok_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, size) == 1;
    }
}

bool Sha256::Finish(unsigned char (&digest)[kDigestSize]) {
    unsigned int length = 0;
    return ok_ && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest, &length) == 1 &&
           length == kDigestSize;
}
