#pragma once

#include <QString>
#include <array>
#include <mutex>

#include "shell/settingkeys.h"

// The values of the service settings (settings::Key names them; the table there gives each its
// default and range). Plain values are kept in the settings file (section 服务); secrets only in
// memory here (the keychain fills them at start). The environment variable ZELVOR_<KEY> wins over
// both, for tests, scripts and zelvor-cli.
class ServiceConfig {
   public:
    QString value(settings::Key key) const;  // environment, else stored, else the row's default
    void setValue(settings::Key key, const QString& value);
    QString storedValue(settings::Key key) const;  // without the environment, for the settings file
    bool overriddenByEnvironment(settings::Key key) const;

    // A service's base address as typed: surrounding blanks and trailing slashes dropped, so a path
    // joins cleanly.
    QString baseAddress(settings::Key key) const;

    // A whole-number setting as its row reads it: a number in range as it stands; out of range the
    // nearest bound (rows that clamp) or the default; unset or not a number the default, or fallback
    // for a row that leaves the default to its reader (http_timeout).
    int number(settings::Key key, int fallback = 0) const;

    // notify_done: a long job's end is told on the desktop unless turned off ("0", "off", "false", "no").
    bool notifyDone() const;

    // Seconds for provider calls: http_timeout when set, else the given default.
    int timeoutSeconds(int fallback) const;

    // The most a service may send, in bytes: a text answer (max_text_mb) and a picture or an image
    // service's answer (max_image_mb). Unset or not a positive number: the row's default.
    qint64 maxTextBytes() const;
    qint64 maxImageBytes() const;
    // The most a request that carries pictures may send (vision_max_request_mb).
    qint64 maxVisionRequestBytes() const;

   private:
    qint64 megabytes(settings::Key key) const;

    mutable std::mutex mutex_;
    std::array<QString, settings::kKeyCount> values_;
};
