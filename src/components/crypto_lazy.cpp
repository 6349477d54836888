// libcrypto loaded on the first call of one of its functions, not at start-up: only the update check
// verifies a signature, and the library is some four megabytes to map and relocate at every start. The
// programs do not link it: these definitions stand in for the functions of it that signature.cpp calls,
// each handing its call to the function of that name in the library, loaded once. A libcrypto function
// not defined here fails the link: add it here.

#include <openssl/evp.h>

#include "platform/lazy_library.h"

namespace {

struct Crypto {
    decltype(&EVP_PKEY_new_raw_public_key) newRawPublicKey = nullptr;
    decltype(&EVP_PKEY_free) pkeyFree = nullptr;
    decltype(&EVP_MD_CTX_new) mdCtxNew = nullptr;
    decltype(&EVP_MD_CTX_free) mdCtxFree = nullptr;
    decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
    decltype(&EVP_DigestVerify) verify = nullptr;
    bool loaded = false;
};

// Without the library every call fails as OpenSSL's own fail: no key, no context, no verdict.
const Crypto& crypto() {
    static const Crypto loaded = [] {
        Crypto c;
        LazyLibrary library(ZELVOR_CRYPTO_SONAME);
        library.bind(c.newRawPublicKey, "EVP_PKEY_new_raw_public_key");
        library.bind(c.pkeyFree, "EVP_PKEY_free");
        library.bind(c.mdCtxNew, "EVP_MD_CTX_new");
        library.bind(c.mdCtxFree, "EVP_MD_CTX_free");
        library.bind(c.verifyInit, "EVP_DigestVerifyInit");
        library.bind(c.verify, "EVP_DigestVerify");
        c.loaded = library.complete();
        return c;
    }();
    return loaded;
}

}  // namespace

extern "C" {

EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, ENGINE* engine, const unsigned char* key, size_t length) {
    return crypto().loaded ? crypto().newRawPublicKey(type, engine, key, length) : nullptr;
}

void EVP_PKEY_free(EVP_PKEY* key) {
    if (crypto().loaded) crypto().pkeyFree(key);
}

EVP_MD_CTX* EVP_MD_CTX_new(void) {
    return crypto().loaded ? crypto().mdCtxNew() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
    if (crypto().loaded) crypto().mdCtxFree(context);
}

int EVP_DigestVerifyInit(EVP_MD_CTX* context, EVP_PKEY_CTX** keyContext, const EVP_MD* type, ENGINE* engine,
                         EVP_PKEY* key) {
    return crypto().loaded ? crypto().verifyInit(context, keyContext, type, engine, key) : 0;
}

int EVP_DigestVerify(EVP_MD_CTX* context, const unsigned char* signature, size_t signatureLength,
                     const unsigned char* data, size_t dataLength) {
    return crypto().loaded ? crypto().verify(context, signature, signatureLength, data, dataLength) : 0;
}

}  // extern "C"
