#pragma once

#include <QByteArray>
#include <QString>

// Ed25519 signatures over whole files (detached, raw 64 bytes; public keys raw 32 bytes).
namespace signature {
constexpr int kPublicKeyBytes = 32;
constexpr int kSignatureBytes = 64;

// The bytes of base64 text (surrounding whitespace ignored) when they are exactly size bytes, else empty.
QByteArray decodeExact(const QByteArray& base64, int size);

enum class Verdict {
    Valid,
    BadKey,        // not a 32-byte Ed25519 public key
    BadSignature,  // not 64 bytes
    Mismatch,      // well-formed, but not made by this key over this file
    Unreadable,    // the file could not be read
};

// Checks signature over the whole file at path with publicKey. Reads the file through a memory map,
// so its size is bounded by the caller (the downloader caps it).
Verdict verifyFile(const QString& path, const QByteArray& publicKey, const QByteArray& signature);
}  // namespace signature
