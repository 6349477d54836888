#pragma once

#include <QString>
#include <span>

class JobRegistry;
struct JobContext;

// One set of numbered stock pictures: base + "/" + n + ".jpg" for n = 1..count, saved under the
// output base's 下载 folder. Texts are the set's log lines.
struct ImageSet {
    const char* job;      // name for zelvor-cli
    const char* button;   // its button on the downloads page
    const char* caption;  // the button's caption
    const char* setting;  // the service setting that holds the server's base address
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

void registerDownloadTools(JobRegistry& r);
