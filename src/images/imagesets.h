#pragma once

#include <QString>
#include <span>

#include "shell/settingkeys.h"

struct JobContext;

// The downloads page of the quick tools: sets of numbered stock pictures.
namespace imagesets {
inline const QString kTabs = QStringLiteral("选择夹1");
inline const QString kMountainsButton = QStringLiteral("按钮_下载图片_山");
inline const QString kPortraitsButton = QStringLiteral("按钮_下载美女图片");
inline const QString kLandscapesButton = QStringLiteral("按钮_下载图片_风景背景图");
inline const QString kOpenFolderButton = QStringLiteral("按钮_打开保存目录");
inline const QString kProgressBar = QStringLiteral("进度条_下载图片");  // the set being downloaded
}  // namespace imagesets

// One set of numbered stock pictures: base + "/" + n + ".jpg" for n = 1..count, saved under the
// output base's 下载 folder. Texts are the set's log lines.
struct ImageSet {
    const char* job;      // name for zelvor-cli
    QString button;       // its button on the downloads page
    const char* caption;  // the button's caption
    settings::Key setting;  // the service setting that holds the server's base address
    int count;
    const char* folder;  // below <output base>/下载
    const char* startText;
    const char* fileText;
    const char* failText;
    const char* endText;
};

// Mountains, portraits, landscapes.
std::span<const ImageSet> imageSets();

// The folder a set is saved in: <output base>/下载/<set folder>.
QString imageSetFolder(const JobContext& ctx, const ImageSet& set);

// Downloads the pictures of the set that are not in its folder yet, one after another over one kept
// connection; files already there are neither fetched nor touched. Each is saved under its number and
// the extension of what it holds (n.jpg, n.png, ...), and only when it is a complete picture within the
// pixel limit. Ends with a line that counts the pictures present and those that failed, then asks the
// window to show the folder.
void downloadImageSet(JobContext& ctx, const ImageSet& set);

// The downloads folder (<output base>/下载), made first so the file browser shows it, not an error.
void openDownloadsJob(JobContext& ctx);
