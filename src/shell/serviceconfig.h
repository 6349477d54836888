#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <mutex>

// Addresses, providers and secrets of the outside services. Plain values are kept in the settings
// file (section 服务); secrets only in memory here (the keychain fills them at start). The environment
// variable ZELVOR_<KEY> wins over both, for tests, scripts and zelvor-cli.
class ServiceConfig {
   public:
    static const QStringList& keys();        // every plain setting, in dialog order
    static const QStringList& secretKeys();  // service_key, image_key, similarity_key, ...
    static bool isSecret(const QString& key);
    static QString envName(const QString& key);  // "relay_url" -> "ZELVOR_RELAY_URL"

    QString value(const QString& key) const;  // environment, else stored, else built-in default
    void setValue(const QString& key, const QString& value);
    QString storedValue(const QString& key) const;  // without the environment, for the settings file
    bool overriddenByEnvironment(const QString& key) const;

    // A service's base address as typed: surrounding blanks and trailing slashes dropped, so a path
    // joins cleanly.
    QString baseAddress(const QString& key) const;

    // notify_done: a long job's end is told on the desktop unless turned off ("0", "off", "false", "no").
    bool notifyDone() const;

    // Seconds for provider calls: http_timeout when set, else the given default.
    int timeoutSeconds(int fallback) const;

    // The most a service may send, in bytes: a text answer (max_text_mb) and a picture or an image
    // service's answer (max_image_mb). Unset or not a positive number: the defaults below.
    static constexpr int kDefaultMaxTextMb = 4;
    static constexpr int kDefaultMaxImageMb = 50;
    qint64 maxTextBytes() const;
    qint64 maxImageBytes() const;

   private:
    mutable std::mutex mutex_;
    QMap<QString, QString> values_;
};
