#pragma once

#include <QSize>
#include <QString>

class JobRegistry;
struct JobContext;

// The material page's tools: split a folder into subfolders, and sort material by resolution.
enum class Criterion { Portrait, Landscape, Below720p, Below1080p, Damaged };

// Whether a file of this displayed size is moved under the criterion (0 x 0: unreadable).
bool matches(Criterion c, QSize size);
// Displayed size of a material file: videos (by extension, any case) through the video probe,
// everything else through the image header; 0 x 0 when unreadable.
QSize materialSize(const QString& path);

// The log line for a typed material folder that holds "?" (a name the user's software could not
// show), or empty.
QString materialFolderWarning(const QString& text);
// The box whose edits are checked with materialFolderWarning.
extern const char* const kClassifyFolderBox;

void splitJob(JobContext& ctx);
void classifyJob(JobContext& ctx);

void registerSortingTools(JobRegistry& r);
