#pragma once

#include <QString>
#include <QStringList>

struct JobContext;

namespace files {

// The folder typed into a job's folder box, as an absolute path with '/' separators. Empty after one
// refusal line when the box is empty ("请先设置要处理的素材目录") or names a file system root, which no
// batch job may walk.
QString materialFolder(JobContext& ctx, const QString& box);

// The files of folder matching the patterns (files::listFiles); folders whose names cannot be read
// get their log line.
QStringList listMaterial(JobContext& ctx, const QString& folder, const QString& patterns, bool subfolders);

// The one line for the temporaries a killed run left that a job removed at its start; none when
// nothing was removed.
void reportRemovedLeftovers(JobContext& ctx, int removed);

}  // namespace files
