#pragma once

#include "shell/tool.h"
#include "shell/windows.h"

#include <QList>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

#include "components/componentdownload.h"
#include "shell/tool.h"
#include "shell/windows.h"

struct AppContext;
struct JobContext;
class JobRegistry;
class StopToken;

inline const QString kUpdateButton = windows::mainWindow::kUpdateButton;

// The channel of a program file name (name only): "qx", empty, or a two-letter code. The first run
// of Latin letters directly followed (after optional blanks) by "(" or "."; "www" and "up" are "qx";
// any other length than two is empty.
QString updateChannel(const QString& programFileName);

// A version as numbers, part by part: "4.10" is 4, 10 and so newer than "4.9" (4, 9). Only digits
// between single dots, at most 8 parts of at most 9 digits; leading zeros count for nothing ("4.08"
// is 4, 8). Empty for any other text ("v4.09", "4.09-beta", "4..9").
QList<int> versionNumbers(const QString& version);
// Negative, 0 or positive as a is older than, the same as, or newer than b; a missing part is 0
// ("4.8" is "4.8.0").
int compareVersions(const QList<int>& a, const QList<int>& b);

// The program file of a channel, from the update manifest's members.
struct UpdateFile {
    QString name;          // a file name as the manifest gives it (checked by isPlainFileName before use)
    QString address;       // its download address
    QString sha256;        // its SHA-256 as the manifest gives it (64 hex digits when usable)
    QString sha256Member;  // the member that holds it: "sha256" beside 下载地址, "sha256c" beside urlc
};
UpdateFile updateFileFor(const QString& channel, const nlohmann::json& manifest);

// True when name can only ever be one file inside a folder: no separators, no "." or "..", no
// leading dot, no control or reserved characters, at most 128 characters.
bool isPlainFileName(const QString& name);

// The update manifest, trusted only once its bytes verify against the detached Ed25519 signature
// published beside it (url + ".sig": base64 of the 64 signature bytes, at most 4 KB) with the release
// key (setting update_pubkey). The manifest is at most 64 KB; each fetch ends within 30 s.
struct SignedManifest {
    nlohmann::json doc;  // null when there is none to trust
    QString problem;     // why not, one line for the log; empty when it verified or stop ended it
};
SignedManifest fetchSignedManifest(const QByteArray& releaseKey, const QString& url, const StopToken& stop);

struct UpdateOptions {
    QString programFileName;  // empty: this executable's file name
    QString programPath;      // empty: this executable; it and its companions are never replaced
    int startWaitMs = 2000;   // after starting the new version, before the program ends
    ComponentDownloadOptions download;
};

// The update check: asks the update server for its signed manifest; when the version it names is newer
// than this one, offers it, downloads the program file of this program's channel into the data root's
// folder data/升级, checks it against the SHA-256 the manifest gives, starts it and ends this program.
// A file there with another digest is replaced only when an earlier check downloaded it (a note beside
// it says so).
void UpdateCheck(JobContext& ctx, const UpdateOptions& options = {});

// update-check, the job of the main window's 按钮_检查最新版.
void registerUpdateJobs(JobRegistry& registry);
// The update check as a tool of the main window without a page: its button is on the log bar.
const ToolModule& updateTool();
