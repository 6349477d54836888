/*
 * Turns the text of a job's folder box into a checked local path and writes a job's messages about
 * its files. materialFolder reads the box from the form, has folderFromTyped normalise it, then
 * adds checks that depend on the disk. An empty result means stop: materialFolder has by then
 * refused the run through the JobContext. listMaterial and reportRemovedLeftovers only add log
 * lines.
 */
#include "files/material.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "files/files.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"

namespace files {

QString folderFromTyped(const QString& typed, const QString& what, QString* why) {
    why->clear();
    QString t = typed.trimmed();
    // File managers copy a path in quotes when it holds blanks.
    for (const QChar quote : {QChar(u'"'), QChar(u'\'')})
        if (t.size() >= 2 && t.startsWith(quote) && t.endsWith(quote)) t = t.mid(1, t.size() - 2).trimmed();
    // Leaves why empty, so the caller can tell an empty box from a bad path; a lone pair of quotes
    // also ends here.
    if (t.isEmpty()) return {};
    static const QRegularExpression webAddress(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (t.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(t);
        const QString host = url.host();
        if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty() ||
            (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)) {
            *why = what + QStringLiteral("是其他电脑上的地址，只能处理本机的文件夹：") + typed.trimmed();
            return {};
        }
        QUrl local = url;
        local.setHost(QString());  // "localhost" names this computer
        t = local.toLocalFile();
    } else if (webAddress.match(t).hasMatch()) {
        *why = what + QStringLiteral("是一个网址，只能处理本机的文件夹：") + t;
        return {};
    }
    // "~/a" becomes home plus "/a"; "~bob" stays as typed and fails the next test.
    if (t == QLatin1String("~") || t.startsWith(QLatin1String("~/"))) t = QDir::homePath() + t.mid(1);
    if (!QDir::isAbsolutePath(t)) {
        *why = what + QStringLiteral("不是完整的路径，请填写从根目录开始的文件夹（例如 ") +
               QDir::toNativeSeparators(QDir::homePath() + QStringLiteral("/素材")) + QStringLiteral("）：") + t;
        return {};
    }
    return QDir::cleanPath(QDir::fromNativeSeparators(t));
}

QString materialFolder(JobContext& ctx, const QString& box, FolderNeed need) {
    QString why;
    const QString folder = folderFromTyped(ctx.form.text(box), QStringLiteral("素材目录"), &why);
    if (folder.isEmpty()) {
        ctx.refuse(why.isEmpty() ? QStringLiteral("请先设置要处理的素材目录") : why);
        return {};
    }
    // The path is already cleaned, so "/a/.." arrives as "/" and is caught too.
    if (QDir(folder).isRoot()) {
        ctx.refuse(QStringLiteral("不能直接处理磁盘根目录，请选择素材所在的文件夹：") +
                   QDir::toNativeSeparators(folder));
        return {};
    }
    // MayBeMade skips this test, so neither existence nor type is checked for it.
    if (need == FolderNeed::Existing && !QFileInfo(folder).isDir()) {
        ctx.refuse((QFileInfo::exists(folder) ? QStringLiteral("素材目录不是文件夹：") : QStringLiteral("素材目录不存在：")) +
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
