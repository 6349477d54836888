/*
 * Gives the video jobs their common small steps: reading a number box, building FFmpeg's command,
 * checking a result, clearing part files and logging progress when there is no window.
 */
#include "video/video_shared.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "files/files.h"
#include "files/material.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "textkit/text.h"

namespace video::shared {

qint64 wholeNumber(const QString& box) {
    return std::min<qint64>(textkit::leadingNumber(box), kMaxSecond);
}

// args must hold at least the program. It is taken off the copy first, so the final sum appends
// only what followed it.
QStringList withReporting(QStringList args, const QStringList& reporting) {
    QStringList out{args.takeFirst(), QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                    QStringLiteral("-nostats")};
    return out + reporting + args;
}

bool nonEmptyFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

QString existingMaterialFolder(JobContext& ctx, const QString& box) {
    return files::materialFolder(ctx, box);
}

int removeKilledRunsParts(const QString& folder, bool subfolders) {
    return files::removeUnheldTemporaries(folder, kPartPrefix, subfolders);
}

HeadlessProgress::HeadlessProgress(JobContext& ctx) : ctx_(ctx) {
    since_.start();
}

void HeadlessProgress::say(const QString& line) {
    // A line that comes too early is dropped, not kept for later.
    if (ctx_.window || since_.elapsed() < 5000) return;
    ctx_.log.append(line);
    since_.restart();
}

}  // namespace video::shared
