#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <mutex>
#include <optional>
#include <string>

#include "support/loopback_server.h"

namespace fx {
// An Ed25519 key pair made with the openssl program, for tests of signed downloads.
class SigningKey {
   public:
    // Makes the pair in dir (which must exist).
    explicit SigningKey(const QString& dir);
    bool valid() const { return publicKey_.size() == 32; }
    // Base64 of the raw 32 public key bytes, as the update_pubkey setting takes it.
    QString publicKeyBase64() const { return QString::fromLatin1(publicKey_.toBase64()); }
    // The raw 64 signature bytes over data.
    QByteArray sign(const QByteArray& data) const;

   private:
    QString dir_;
    QString pem_;
    QByteArray publicKey_;
};

// An update server on loopback: the manifest /qxai/index.json naming version and, for every channel,
// the program file /files/program (a shell script that writes marker() when started) under name with
// its SHA-256; the manifest's detached signature /qxai/index.json.sig made with key. Also a temp folder
// and data root; target() is where the check keeps the program file.
struct UpdateServer {
    // What /qxai/index.json.sig answers.
    enum class Sig { Good, OtherContent, OtherKey, Missing, Short, Garbage };

    UpdateServer();
    QString marker() const { return dir.filePath(QStringLiteral("started.txt")); }
    QString dataRoot() const { return dir.filePath(QStringLiteral("root")); }
    QString updateFolder() const { return dataRoot() + QStringLiteral("/data/升级"); }
    QString target() const { return updateFolder() + QLatin1Char('/') + QString::fromStdString(name); }
    std::string url() const { return server.url(); }
    bool requested(const std::string& path) const;
    // ZELVOR_UPDATE_URL, ZELVOR_UPDATE_PUBKEY and ZELVOR_DATA_ROOT as environment lines.
    QStringList env() const;
    // The manifest's bytes as served (and signed).
    std::string manifest() const;

    QTemporaryDir dir;
    SigningKey key;
    SigningKey otherKey;
    LoopbackServer server;
    // What the server answers; set before the check runs.
    std::string version = "4.09";
    std::string name = "Zelvor_new.run";
    Sig sig = Sig::Good;
    int programStatus = 200;  // of /files/program
    QByteArray program;       // what /files/program serves
    // The bytes the manifest's digests are of; unset: program. Set to other bytes, the manifest names
    // a file the server does not serve (or the file was replaced after the manifest was signed).
    std::optional<QByteArray> listed;
    // The sha256 and sha256c members as they stand; unset: the digest of the listed bytes.
    std::optional<std::string> digestText;

   private:
    HttpResponse respond(const HttpRequest& r) const;
};
}  // namespace fx
