#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include "net/http.h"

class StopToken;

namespace manifest {

// Small documents a server publishes about its files (the component and update manifests, the
// signature beside a download), fetched with tight bounds.

// GETs a small body: connected within 15 s, all of it within timeoutSeconds and at most maxBytes
// (tooLarge past it); a status of 400 or more fails.
net::TransferResult fetchSmall(const QString& url, const StopToken& stop, int timeoutSeconds, qint64 maxBytes);

// GETs a small JSON object (at most 64 KB) such as a server's manifest. Null when there is none:
// *reason then says why, naming it by what ("组件清单"), or stays empty when stop ended it.
nlohmann::json fetchManifest(const QString& url, const StopToken& stop, int timeoutSeconds, const QString& what,
                             QString* reason);
// The two halves of fetchManifest: the bytes as served (empty on failure), and the object they hold.
QByteArray fetchManifestBytes(const QString& url, const StopToken& stop, int timeoutSeconds, const QString& what,
                              QString* reason);
nlohmann::json parseManifest(const QByteArray& body, const QString& url, const QString& what, QString* reason);
// A text member of a manifest, trimmed; empty when missing or not a text.
QString manifestText(const nlohmann::json& doc, const QString& member);
// True for an http:// or https:// address.
bool isHttpAddress(const QString& address);

}  // namespace manifest
