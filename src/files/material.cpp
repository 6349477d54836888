#include "files/material.h"

#include <QDir>
#include <QFileInfo>

#include "files/files.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"

namespace files {

QString materialFolder(JobContext& ctx, const QString& box) {
    const QString typed = ctx.form.text(box).trimmed();
    if (typed.isEmpty()) {
        ctx.refuse(QStringLiteral("请先设置要处理的素材目录"));
        return {};
    }
    const QString folder = QDir::cleanPath(QFileInfo(typed).absoluteFilePath());
    if (QDir(folder).isRoot()) {
        ctx.refuse(QStringLiteral("不能直接处理磁盘根目录，请选择素材所在的文件夹：") +
                   QDir::toNativeSeparators(folder));
        return {};
    }
    return folder;
}

QStringList listMaterial(JobContext& ctx, const QString& folder, const QString& patterns, bool subfolders) {
    QStringList notUtf8;
    QStringList list = files::listFiles(folder, patterns, subfolders, &notUtf8);
    for (const QString& f : notUtf8) ctx.log.append(files::notUtf8Line(f));
    return list;
}

void reportRemovedLeftovers(JobContext& ctx, int removed) {
    if (removed > 0) ctx.log.append(QStringLiteral("已清理上次中断留下的临时文件：%1个").arg(removed));
}

}  // namespace files
