#include "tools/quick_tool.h"

#include <QDir>
#include <QFileInfo>

#include "services/files.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"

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

namespace {
void addQuick(JobRegistry& r, const char* name, const char* button, const char* caption, JobFn run,
              const char* description, bool toggle) {
    r.add(JobSpec{.name = QString::fromUtf8(name),
                  .window = QStringLiteral("quick"),
                  .button = QString::fromUtf8(button),
                  .startCaption = QString::fromUtf8(caption),
                  .toggle = toggle,
                  .run = std::move(run),
                  .description = QString::fromUtf8(description)});
}
}  // namespace

void addQuickJob(JobRegistry& r, const char* name, const char* button, const char* caption, JobFn run,
                 const char* description) {
    addQuick(r, name, button, caption, std::move(run), description, false);
}

void addQuickToggle(JobRegistry& r, const char* name, const char* button, const char* caption, JobFn run,
                    const char* description) {
    addQuick(r, name, button, caption, std::move(run), description, true);
}
