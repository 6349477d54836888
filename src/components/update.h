#pragma once

#include "shell/tool.h"
#include "shell/windows.h"

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

#include "components/componentdownload.h"

struct AppContext;
struct JobContext;
class JobRegistry;
class StopToken;

inline const QString kUpdateButton = windows::mainWindow::kUpdateButton;

// The channel of a program file name (name only): "qx", empty, or a two-letter code. The first run
// of Latin letters directly followed (after optional blanks) by "(" or "."; "www" and "up" are "qx";
// any other length than two is empty.
QString updateChannel(const QString& programFileName);

// The program file of a channel, from the update manifest's members.
struct UpdateFile {
    QString name;     // a file name as the manifest gives it (checked by isPlainFileName before use)
    QString address;  // its download address
};
UpdateFile updateFileFor(const QString& channel, const nlohmann::json& manifest);

// True when name can only ever be one file inside a folder: no separators, no "." or "..", no
// leading dot, no control or reserved characters, at most 128 characters.
bool isPlainFileName(const QString& name);

// Whether file was signed with the release key (setting update_pubkey): the detached signature is
// fetched from signatureAddress (base64 of the 64 signature bytes, at most 4 KB).
struct SignatureCheck {
    enum Result { Valid, Invalid, Unavailable } result = Unavailable;
    QString problem;  // one line for the log when not valid
};
SignatureCheck checkUpdateSignature(const AppContext& app, const QString& file, const QString& signatureAddress,
                                    const StopToken& stop);

struct UpdateOptions {
    QString programFileName;  // empty: this executable's file name
    QString programPath;      // empty: this executable; it and its companions are never replaced
    int startWaitMs = 2000;   // after starting the new version, before the program ends
    ComponentDownloadOptions download;
};

// The update check: asks the update server for the newest version; when it differs from this one,
// offers it, downloads the program file of this program's channel into the data root's folder
// data/升级, checks its signature, starts it and ends this program. A file there that does not verify
// is replaced only when an earlier check downloaded it (a note beside it says so).
void UpdateCheck(JobContext& ctx, const UpdateOptions& options = {});

// update-check, the job of the main window's 按钮_检查最新版.
void registerUpdateJobs(JobRegistry& registry);
// The update check as a tool of the main window without a page: its button is on the log bar.
const ToolModule& updateTool();
