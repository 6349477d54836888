#pragma once

#include <QString>
#include <QStringList>

struct JobContext;

namespace files {

// A folder as typed or pasted into a box: blanks and surrounding quotes dropped, a file:// address
// turned into its local path, "~" the home folder; an absolute, clean path with '/' separators. Empty
// when the box is empty (why cleared), or when the text cannot name a folder of this computer (why
// says so, naming the box as `what`, "素材目录"): an address of another computer or a web address, or
// a path that is not a full one (the folder a program happens to run in is no folder anyone chose).
QString folderFromTyped(const QString& typed, const QString& what, QString* why);

// Whether the folder of a box has to be there already.
enum class FolderNeed {
    Existing,   // material to read: a missing folder refuses the run
    MayBeMade,  // a folder the job fills, which it may make
};

// The folder typed into a job's folder box (folderFromTyped). Empty after one refusal line when the box
// is empty ("请先设置要处理的素材目录"), cannot name a local folder, names a file system root, which no
// batch job may walk, or (need Existing) names no existing folder ("素材目录不存在：...").
QString materialFolder(JobContext& ctx, const QString& box, FolderNeed need = FolderNeed::Existing);

// The files of folder matching the patterns (files::listFiles); folders whose names cannot be read
// get their log line.
QStringList listMaterial(JobContext& ctx, const QString& folder, const QString& patterns, bool subfolders);

// The one line for the temporaries a killed run left that a job removed at its start; none when
// nothing was removed.
void reportRemovedLeftovers(JobContext& ctx, int removed);

}  // namespace files
