#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <mutex>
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

// An update server on loopback: the manifest /qxai/index.json naming version, the program file
// /files/program (a shell script that writes marker() when started) under name for every channel,
// and its detached signature /files/program.sig made with key. Also a temp folder and data root;
// target() is where the check keeps the program file.
struct UpdateServer {
    enum class Sig { Good, OtherContent, Missing, Short, Garbage };

    UpdateServer();
    QString marker() const { return dir.filePath(QStringLiteral("started.txt")); }
    QString dataRoot() const { return dir.filePath(QStringLiteral("root")); }
    QString updateFolder() const { return dataRoot() + QStringLiteral("/data/升级"); }
    QString target() const { return updateFolder() + QLatin1Char('/') + QString::fromStdString(name); }
    std::string url() const { return server.url(); }
    bool requested(const std::string& path) const;
    // ZELVOR_UPDATE_URL, ZELVOR_UPDATE_PUBKEY and ZELVOR_DATA_ROOT as environment lines.
    QStringList env() const;

    QTemporaryDir dir;
    SigningKey key;
    LoopbackServer server;
    // What the server answers; set before the check runs.
    std::string version = "4.09";
    std::string name = "Zelvor_new.run";
    Sig sig = Sig::Good;
    int programStatus = 200;  // of /files/program; its signature is served whatever this is
    QByteArray program;

   private:
    HttpResponse respond(const HttpRequest& r) const;
    std::string manifest() const;
};
}  // namespace fx
