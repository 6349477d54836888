#pragma once

#include <QByteArray>
#include <QString>

// Ed25519 signatures over whole documents (detached, raw 64 bytes; public keys raw 32 bytes).
namespace signature {
constexpr int kPublicKeyBytes = 32;
constexpr int kSignatureBytes = 64;

// The bytes of base64 text (surrounding whitespace ignored) when they are exactly size bytes, else empty.
QByteArray decodeExact(const QByteArray& base64, int size);

enum class Verdict {
    Valid,
    BadKey,        // not a 32-byte Ed25519 public key
    BadSignature,  // not 64 bytes
    Mismatch,      // well-formed, but not made by this key over these bytes
};

// Checks signature over all of data with publicKey.
Verdict verify(const QByteArray& data, const QByteArray& publicKey, const QByteArray& signature);
}  // namespace signature
