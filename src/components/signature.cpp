#include "components/signature.h"

#include <openssl/evp.h>

#include <memory>

namespace signature {

QByteArray decodeExact(const QByteArray& base64, int size) {
    const auto decoded = QByteArray::fromBase64Encoding(base64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size) return {};
    return decoded.decoded;
}

Verdict verify(const QByteArray& data, const QByteArray& publicKey, const QByteArray& sig) {
    if (publicKey.size() != kPublicKeyBytes) return Verdict::BadKey;
    if (sig.size() != kSignatureBytes) return Verdict::BadSignature;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()), kPublicKeyBytes),
        EVP_PKEY_free);
    if (!key) return Verdict::BadKey;
    // Ed25519 signs the whole message at once (no streaming); an empty document is no null pointer.
    static const unsigned char kEmpty = 0;
    const auto* bytes = data.isEmpty() ? &kEmpty : reinterpret_cast<const unsigned char*>(data.constData());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.constData()),
                                     size_t(sig.size()), bytes, size_t(data.size())) == 1;
    return ok ? Verdict::Valid : Verdict::Mismatch;
}

}  // namespace signature
