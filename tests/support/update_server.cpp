#include "support/update_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "support/fixtures.h"

namespace fx {

SigningKey::SigningKey(const QString& dir) : dir_(dir), pem_(dir + QStringLiteral("/signing.pem")) {
    QDir().mkpath(dir);
    int rc = -1;
    run(QStringLiteral("openssl"), {"genpkey", "-algorithm", "ed25519", "-out", pem_}, &rc);
    if (rc != 0) return;
    // The DER form of an Ed25519 public key ends with the 32 raw key bytes.
    const QByteArray der = run(QStringLiteral("openssl"), {"pkey", "-in", pem_, "-pubout", "-outform", "DER"}, &rc);
    if (rc == 0 && der.size() >= 32) publicKey_ = der.right(32);
}

// openssl reads and writes files here; the random name keeps signings on several worker threads
// apart. A failed run gives an empty signature, and both files are removed either way.
QByteArray SigningKey::sign(const QByteArray& data) const {
    const QString in = writeFile(dir_ + QStringLiteral("/to-sign-") + QUuid::createUuid().toString(QUuid::Id128), data);
    const QString out = in + QStringLiteral(".sig");
    int rc = -1;
    run(QStringLiteral("openssl"), {"pkeyutl", "-sign", "-inkey", pem_, "-rawin", "-in", in, "-out", out}, &rc);
    const QByteArray sig = rc == 0 ? readFile(out) : QByteArray();
    QFile::remove(in);
    QFile::remove(out);
    return sig;
}

UpdateServer::UpdateServer() : key(dir.path()), otherKey(dir.filePath(QStringLiteral("other-key"))) {
    program = "#!/bin/sh\necho started > '" + QFile::encodeName(marker()) + "'\n";
    server.setHandler([this](const HttpRequest& r) { return respond(r); });
}

std::string UpdateServer::manifest() const {
    const std::string file = server.url() + "/files/program";
    const std::string digest =
        digestText
            ? *digestText
            : QCryptographicHash::hash(listed.value_or(program), QCryptographicHash::Sha256).toHex().toStdString();
    const nlohmann::ordered_json m = {{"版本", version}, {"文件名", name}, {"下载地址", file}, {"sha256", digest},
                                      {"namec", name},   {"urlc", file},   {"sha256c", digest}};
    return m.dump();
}

HttpResponse UpdateServer::respond(const HttpRequest& r) const {
    if (r.path() == "/qxai/index.json") return {.body = manifest()};
    if (r.path() == "/files/program") return {.status = programStatus, .body = program.toStdString()};
    if (r.path() != "/qxai/index.json.sig") return {.status = 404};
    const QByteArray signedBytes = QByteArray::fromStdString(manifest());
    switch (sig) {
        case Sig::Good:  // whitespace around the text is allowed
            return {.body = "\n  " + key.sign(signedBytes).toBase64().toStdString() + "\r\n"};
        case Sig::OtherContent:
            return {.body = key.sign(signedBytes + " ").toBase64().toStdString()};
        case Sig::OtherKey:
            return {.body = otherKey.sign(signedBytes).toBase64().toStdString()};
        case Sig::Missing:
            return {.status = 404};
        case Sig::Short:
            return {.body = key.sign(signedBytes).left(63).toBase64().toStdString()};
        case Sig::Garbage:
            break;
    }
    return {.body = "not base64 at all"};
}

bool UpdateServer::requested(const std::string& path) const {
    for (const auto& r : server.requests())
        if (r.path() == path) return true;
    return false;
}

QStringList UpdateServer::env() const {
    return {QStringLiteral("ZELVOR_UPDATE_URL=") + QString::fromStdString(server.url()),
            QStringLiteral("ZELVOR_UPDATE_PUBKEY=") + key.publicKeyBase64(),
            QStringLiteral("ZELVOR_DATA_ROOT=") + dataRoot()};
}

}  // namespace fx
