#include "features/rename.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include "ai/text_provider.h"
#include "features/covers.h"
#include "features/rename_record.h"
#include "services/files.h"
#include "services/json.h"
#include "services/material.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"

namespace {
const QString kFolderBox = QStringLiteral("编辑框_待改名目录");
const QString kFormatBox = QStringLiteral("编辑框_待改名素材格式");
const QString kLimitCheck = QStringLiteral("选择框_改写_限制字数");
const QString kLimitBox = QStringLiteral("编辑框_改写限制字数");
const QString kCompanionsCheck = QStringLiteral("选择框_批量改名_同步其他");
const QString kReportList = QStringLiteral("超级列表框_改名");
const QString kTabs = QStringLiteral("选择夹1");
const QString kRefusal = QStringLiteral("很抱歉，");
const QString kFailed = QStringLiteral("改写失败");

// The folder typed into the box as an absolute path, or empty after one log line saying why there is
// nothing to work on. An empty box must never turn into the current or root folder.
QString typedFolder(JobContext& ctx) {
    const QString typed = ctx.form.text(kFolderBox).trimmed();
    if (typed.isEmpty()) {
        ctx.refuse(QStringLiteral("请先选择需要改名的素材目录"));
        return {};
    }
    return QDir::cleanPath(QFileInfo(typed).absoluteFilePath());
}

// The path without its extension: covers made beside a video carry that name.
QString withoutExtension(const QString& path) {
    return QFileInfo(path).absolutePath() + QLatin1Char('/') + files::fileName(path);
}

// Moves the .jpg/.png covers of the video at `from` to the name of the video at `to`; on disk their
// extension may be upper case.
template <class Move>
void moveCompanions(const QString& from, const QString& to, Move move) {
    const QString source = withoutExtension(from), target = withoutExtension(to);
    for (const QString& ext : {QStringLiteral(".jpg"), QStringLiteral(".png")}) {
        if (!move(source + ext, target + ext)) move(source + ext.toUpper(), target + ext.toUpper());
    }
}

// Moves one recorded file (and its covers) back; false with the reason when it is not at its old path.
bool restore(const RenameRecord::Entry& e, QString& why) {
    if (e.oldPath == e.newPath) return true;
    const auto back = [](const QString& from, const QString& to) { return files::moveBack(from, to); };
    if (files::moveBack(e.newPath, e.oldPath, &why)) {
        moveCompanions(e.newPath, e.oldPath, back);
        return true;
    }
    if (files::isTaken(e.oldPath)) {
        // Back already (an earlier undo): covers that could not follow then get another chance.
        if (!files::isTaken(e.newPath)) moveCompanions(e.newPath, e.oldPath, back);
        return true;
    }
    if (!files::isTaken(e.newPath))
        why = QStringLiteral("改名后的文件已不在：") + QDir::toNativeSeparators(e.newPath);
    else if (!QFileInfo(e.oldPath).absoluteDir().exists())
        why = QStringLiteral("原来的文件夹已不存在");
    return false;
}
}  // namespace

QString lengthClause(const QString& limit) {
    return QStringLiteral("5、文件名长度不超过") + limit + QStringLiteral("字");
}

QString rewritePrompt(const QString& title, const QString& clause) {
    return QStringLiteral("根据标题内容：【") + title +
           QStringLiteral(
               "】执行以下操作：1、分析并提取标题中的核心关键词和核心思想。2、保持原来意思的同时进行语义重构和表达方式"
               "创新。"
               "3、确保改写后的标题符合SEO优化原则。4、输出唯一结果为改写后的标题，内容不要有多余内容。") +
           clause;
}

QString rewriteTitle(const ServiceConfig& services, const QString& title, const QString& clause, const StopToken* stop,
                     QString* failure) {
    const TextAnswer reply = askText(services, rewritePrompt(title, clause), stop);
    if (failure) *failure = reply.failure;
    JsonTable answerTable;
    answerTable.loadJson(reply.text);
    QString answer = answerTable.getText(QStringLiteral("data"));
    if (answer.contains(kRefusal)) answer = title;
    for (const QString& bracket :
         {QStringLiteral("【"), QStringLiteral("】"), QStringLiteral("["), QStringLiteral("]")})
        answer.remove(bracket);
    return answer;
}

QString cleanFileName(const QString& answer) {
    QString name = answer;
    name.replace(QLatin1Char('\\'), QStringLiteral("、"))
        .replace(QLatin1Char('/'), QStringLiteral("、"))
        .replace(QLatin1Char(':'), QStringLiteral("："))
        .remove(QLatin1Char('*'))
        .replace(QLatin1Char('?'), QStringLiteral("？"))
        .replace(QLatin1Char('"'), QChar(0xFF02))
        .replace(QLatin1Char('<'), QStringLiteral("《"))
        .replace(QLatin1Char('>'), QStringLiteral("》"))
        .replace(QLatin1Char('|'), QLatin1Char(' '));
    // Models often end their answer with a line break; a name must not carry one.
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
    // A leading dot would hide the file (and "." or ".." are no names at all).
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.'))) name = name.mid(1).trimmed();
    return name;
}

namespace {
// The folder and format of a run, or false after one refusal line; also checks the service and that the
// record can be written, so that no rename ever happens without a way back.
bool renameSetup(JobContext& ctx, RenameWindow window, bool needsService, QString* folderOut, QString* formatOut) {
    if (window == RenameWindow::Main) ctx.form.setCurrent(kTabs, 0);

    const QString folder = typedFolder(ctx);
    if (folder.isEmpty()) return false;
    if (!QFileInfo(folder).isDir()) {
        ctx.refuse(QStringLiteral("素材目录不存在：") + QDir::toNativeSeparators(folder));
        return false;
    }
    if (QDir(folder).isRoot()) {
        ctx.refuse(QStringLiteral("不能直接处理磁盘根目录，请选择素材所在的文件夹：") +
                   QDir::toNativeSeparators(folder));
        return false;
    }
    QString format = ctx.form.text(kFormatBox).trimmed();
    while (format.startsWith(QLatin1Char('.'))) format.remove(0, 1);
    if (format.isEmpty()) {
        ctx.refuse(QStringLiteral("请先填写素材格式，例如 mp4"));
        return false;
    }
    if (needsService && !textProviderConfigured(ctx.app.services)) {
        ctx.refuse(QStringLiteral("未设置文本服务地址，请在【服务设置】中填写后再开始"));
        return false;
    }
    const RenameRecord record(RenameRecord::pathIn(folder));
    if (!record.writable()) {
        ctx.refuse(QStringLiteral("改名记录无法写入，改名已停止，没有文件被改名：") +
                   QDir::toNativeSeparators(record.path()));
        return false;
    }
    *folderOut = folder;
    *formatOut = format;
    return true;
}

// The files a run works on, with one line for each folder whose name is not UTF-8; the record file
// itself is never among them.
QStringList renameCandidates(JobContext& ctx, const QString& folder, const QString& format) {
    QStringList list = listMaterial(ctx, folder, QStringLiteral("*.") + format, true);
    const QString record = RenameRecord::pathIn(folder);
    list.removeIf([&](const QString& p) { return QDir::cleanPath(p) == record; });
    return list;
}

// Records, then moves one file (and its covers); false after a log line when the record cannot be
// written, which ends the run.
bool recordAndMove(JobContext& ctx, RenameRecord& record, const QString& path, const QString& target, bool companions,
                   bool* saved) {
    record.add(path, target);
    if (!record.save()) {
        ctx.log.append((*saved ? QStringLiteral("改名记录无法写入，改名已停止，此前的改名可以撤销：")
                               : QStringLiteral("改名记录无法写入，改名已停止，没有文件被改名：")) +
                       QDir::toNativeSeparators(record.path()));
        return false;
    }
    *saved = true;
    // Covers follow only a video that really moved; otherwise they would join another video.
    if (files::guardedMove(path, target) && companions) moveCompanions(path, target, files::guardedMove);
    return true;
}

// A run that renamed nothing still replaces the earlier record with its empty one.
void finishRenameRun(JobContext& ctx, RenameRecord& record, bool saved) {
    if (!saved && !record.save())
        ctx.log.append(QStringLiteral("改名记录无法写入：") + QDir::toNativeSeparators(record.path()));
    ctx.log.append(QStringLiteral("改名结束，请检查是否改名成功"));
}

// The new name the service proposes for one file, empty when it failed; logs as the rename job does.
QString proposedName(JobContext& ctx, int i, const QString& name) {
    const QString clause = ctx.form.checked(kLimitCheck) ? lengthClause(ctx.form.text(kLimitBox)) : QString();
    QString failure;
    const QString answer = rewriteTitle(ctx.app.services, name, clause, &ctx.stop, &failure);
    if (ctx.stopped()) return {};
    ctx.log.append(QString::number(i) + QStringLiteral("改名前【") + name + QStringLiteral("】改名后【") + answer +
                   QStringLiteral("】"));
    if (answer.isEmpty() && !failure.isEmpty()) ctx.log.append(QString::number(i) + QStringLiteral("：") + failure);
    return cleanFileName(answer);
}

const QString kStatusOk = QStringLiteral("可改名");
constexpr int kStatusColumn = 3;
constexpr int kPathColumn = 4;  // beyond the visible columns: the file a preview row stands for

QString displayedTarget(const PreviewRow& r) {
    return r.newName.isEmpty() ? QString() : r.newName + files::extension(r.path);
}
}  // namespace

QStringList previewStatuses(const QList<PreviewRow>& rows) {
    QStringList statuses;
    QHash<QString, int> taken;  // target -> number of the earlier row that takes it
    for (const PreviewRow& r : rows) {
        const QString ext = files::extension(r.path);
        const QString target = QFileInfo(r.path).absolutePath() + QLatin1Char('/') + r.newName + ext;
        if (!usableFileName(r.newName, ext)) {
            statuses << QStringLiteral("名称无效");
        } else if (target != r.path && files::isTaken(target)) {
            statuses << QStringLiteral("同名文件已存在");
        } else if (taken.contains(target)) {
            statuses << QStringLiteral("与第%1行重名").arg(taken.value(target));
        } else {
            taken.insert(target, r.number);
            statuses << kStatusOk;
        }
    }
    return statuses;
}

QList<PreviewRow> previewRows(const Form& form) {
    QList<PreviewRow> rows;
    const QList<QStringList> shown = form.rows(kReportList);
    for (int i = 0; i < shown.size(); ++i)
        if (shown[i].size() > kPathColumn && !shown[i][kPathColumn].isEmpty())
            rows << PreviewRow{i + 1, shown[i][kPathColumn], shown[i].value(2), shown[i].value(kStatusColumn)};
    return rows;
}

QStringList previewLines(const Form& form) {
    QStringList lines;
    for (const PreviewRow& r : previewRows(form))
        lines << QFileInfo(r.path).fileName() + QLatin1Char('\t') + displayedTarget(r) + QLatin1Char('\t') + r.status;
    return lines;
}

void renamePreviewJob(JobContext& ctx, RenameWindow window) {
    QString folder, format;
    if (!renameSetup(ctx, window, true, &folder, &format)) return;
    // The list shows this preview alone, so that its rows are exactly what 按预览改名 will do.
    ctx.form.clearRows(kReportList);
    const QStringList list = renameCandidates(ctx, folder, format);
    QList<PreviewRow> rows;
    for (int i = 1; i <= list.size(); ++i) {
        if (ctx.stopped()) return;
        const QString& path = list[i - 1];
        ctx.log.append(QStringLiteral("开始执行第") + QString::number(i) + QStringLiteral("任务"));
        const QString name = files::fileName(path);
        ctx.form.addRow(kReportList, {QString::number(i), name, QString(), QString(), path});
        const QString newName = proposedName(ctx, i, name);
        if (ctx.stopped()) return;
        rows << PreviewRow{i, path, newName, {}};
        ctx.form.setCell(kReportList, i - 1, 2, newName);
        // Earlier rows keep their status: each row is judged against the ones above it.
        ctx.form.setCell(kReportList, i - 1, kStatusColumn, previewStatuses(rows).constLast());
    }
    ctx.log.append(QStringLiteral("预览完成，可以修改【改写后】一栏，再点击【按预览改名】"));
}

void applyPreviewJob(JobContext& ctx, RenameWindow window) {
    QString folder, format;
    if (!renameSetup(ctx, window, false, &folder, &format)) return;
    QList<PreviewRow> rows = previewRows(ctx.form);
    if (rows.isEmpty()) {
        ctx.refuse(QStringLiteral("没有待改名的预览，请先点击【预览改名】"));
        return;
    }
    const QString inside = folder + QLatin1Char('/');
    for (const PreviewRow& r : rows)
        if (!QDir::cleanPath(r.path).startsWith(inside)) {
            ctx.refuse(QStringLiteral("预览的文件不在当前素材目录中，请重新预览：") + QDir::toNativeSeparators(r.path));
            return;
        }
    // Edited names and files that appeared since the preview are judged again, as the list then shows.
    const QStringList statuses = previewStatuses(rows);
    for (int k = 0; k < rows.size(); ++k) ctx.form.setCell(kReportList, rows[k].number - 1, kStatusColumn, statuses[k]);

    RenameRecord record(RenameRecord::pathIn(folder));
    const bool companions = window == RenameWindow::Quick || ctx.form.checked(kCompanionsCheck);
    bool saved = false;
    for (int k = 0; k < rows.size(); ++k) {
        if (ctx.stopped()) return;
        const PreviewRow& r = rows[k];
        const QString shown = QString::number(r.number);
        if (statuses[k] != kStatusOk) {
            ctx.log.append(shown + QStringLiteral("跳过【") + files::fileName(r.path) + QStringLiteral("】：") +
                           statuses[k]);
            continue;
        }
        const QString target = QFileInfo(r.path).absolutePath() + QLatin1Char('/') + displayedTarget(r);
        ctx.log.append(shown + QStringLiteral("改名前【") + files::fileName(r.path) + QStringLiteral("】改名后【") +
                       r.newName + QStringLiteral("】"));
        if (!recordAndMove(ctx, record, r.path, target, companions, &saved)) return;
        ctx.form.setCell(kReportList, r.number - 1, kPathColumn, QString());  // done: never applied twice
    }
    // Nothing renamed: the record of the last real change stays, so its undo still works.
    ctx.log.append(QStringLiteral("改名结束，请检查是否改名成功"));
}

void titleRewriteJob(JobContext& ctx, RenameWindow window) {
    QString folder, format;
    if (!renameSetup(ctx, window, true, &folder, &format)) return;

    // The record is written before every rename, so a stop or a crash never loses the way back.
    RenameRecord record(RenameRecord::pathIn(folder));
    const QStringList list = renameCandidates(ctx, folder, format);
    const bool companions = window == RenameWindow::Quick || ctx.form.checked(kCompanionsCheck);

    int i = 0;
    bool saved = false;
    for (const QString& path : list) {
        if (ctx.stopped()) return;
        ++i;
        ctx.log.append(QStringLiteral("开始执行第") + QString::number(i) + QStringLiteral("任务"));
        const QString name = files::fileName(path);
        const QString ext = files::extension(path);

        const int row = ctx.form.addRow(kReportList, {QString(), name, QString()}) - 1;
        ctx.form.setCell(kReportList, row, 0, QString::number(row + 1));

        const QString newName = proposedName(ctx, i, name);
        if (ctx.stopped()) return;
        if (newName.isEmpty()) {
            ctx.form.setCell(kReportList, row, 2, kFailed);
            continue;
        }
        ctx.form.setCell(kReportList, row, 2, newName);

        // Only the file's own name changes; the folders above it stay as they are.
        const QString target = QFileInfo(path).absolutePath() + QLatin1Char('/') + newName + ext;
        if (!recordAndMove(ctx, record, path, target, companions, &saved)) return;
    }
    finishRenameRun(ctx, record, saved);
}

void undoRenameJob(JobContext& ctx) {
    const QString folder = typedFolder(ctx);
    if (folder.isEmpty()) return;
    const QList<RenameRecord::Entry> entries = RenameRecord::load(RenameRecord::pathIn(folder));
    // A run only renames files inside its folder; a record naming other places is not ours to follow.
    const QString inside = folder + QLatin1Char('/');
    const auto ours = [&](const QString& p) { return p.startsWith(inside); };
    // Last rename first: a file renamed into a name another file had just left goes back before that one.
    int i = 0;
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (ctx.stopped()) return;
        const RenameRecord::Entry e{QDir::cleanPath(it->oldPath), QDir::cleanPath(it->newPath)};
        const QString shown = QString::number(++i);
        QString why;
        if (!ours(e.oldPath) || !ours(e.newPath))
            why = QStringLiteral("记录中的路径不在素材目录内");
        else if (e.oldPath.contains(QChar::ReplacementCharacter) || e.newPath.contains(QChar::ReplacementCharacter))
            why = QStringLiteral("文件名不是有效的UTF-8编码");  // a damaged name would move the wrong file
        else if (restore(e, why)) {
            ctx.log.append(shown + QStringLiteral("恢复文件名：") + QDir::toNativeSeparators(it->oldPath));
            continue;
        }
        ctx.log.append(shown + QStringLiteral("恢复失败：") + QDir::toNativeSeparators(it->oldPath) +
                       QStringLiteral("，") + why);
    }
    ctx.log.append(QStringLiteral("完成"));
}

void registerRenameJobs(JobRegistry& r) {
    r.add(JobSpec{.name = QStringLiteral("rename"),
                  .window = QStringLiteral("main"),
                  .button = QStringLiteral("按钮_批量文件改名"),
                  .startCaption = QStringLiteral("开始批量改名"),
                  .toggle = true,
                  .run = [](JobContext& ctx) { titleRewriteJob(ctx, RenameWindow::Main); },
                  .description = QStringLiteral("AI改写文件夹里视频的标题，并按新标题改名（同名封面一起改）")});
    r.add(JobSpec{.name = QStringLiteral("quick-rename"),
                  .window = QStringLiteral("quick"),
                  .button = QStringLiteral("按钮_批量文件改名"),
                  .startCaption = QStringLiteral("开始批量改名"),
                  .toggle = true,
                  .run = [](JobContext& ctx) { titleRewriteJob(ctx, RenameWindow::Quick); },
                  .description = QStringLiteral("便捷工具：AI改写视频标题并改名（同名封面总是一起改）")});
    r.add(JobSpec{.name = QStringLiteral("rename-preview"),
                  .window = QStringLiteral("main"),
                  .button = QStringLiteral("按钮_改名预览"),
                  .startCaption = QStringLiteral("预览改名"),
                  .toggle = true,
                  .run = [](JobContext& ctx) { renamePreviewJob(ctx, RenameWindow::Main); },
                  .description = QStringLiteral("AI改写标题，只在列表中显示新文件名和状态，不改名"),
                  .result = previewLines});
    r.add(JobSpec{.name = QStringLiteral("rename-apply"),
                  .window = QStringLiteral("main"),
                  .button = QStringLiteral("按钮_按预览改名"),
                  .startCaption = QStringLiteral("按预览改名"),
                  .toggle = false,
                  .run = [](JobContext& ctx) { applyPreviewJob(ctx, RenameWindow::Main); },
                  .description = QStringLiteral("按预览列表改名（不再请求AI），可撤销")});
    r.add(JobSpec{.name = QStringLiteral("quick-rename-preview"),
                  .window = QStringLiteral("quick"),
                  .button = QStringLiteral("按钮_改名预览"),
                  .startCaption = QStringLiteral("预览改名"),
                  .toggle = true,
                  .run = [](JobContext& ctx) { renamePreviewJob(ctx, RenameWindow::Quick); },
                  .description = QStringLiteral("便捷工具：AI改写标题，只在列表中显示新文件名和状态，不改名"),
                  .result = previewLines});
    r.add(JobSpec{.name = QStringLiteral("quick-rename-apply"),
                  .window = QStringLiteral("quick"),
                  .button = QStringLiteral("按钮_按预览改名"),
                  .startCaption = QStringLiteral("按预览改名"),
                  .toggle = false,
                  .run = [](JobContext& ctx) { applyPreviewJob(ctx, RenameWindow::Quick); },
                  .description = QStringLiteral("便捷工具：按预览列表改名（不再请求AI），可撤销")});
    r.add(JobSpec{.name = QStringLiteral("quick-undo"),
                  .window = QStringLiteral("quick"),
                  .button = QStringLiteral("按钮_撤销改名"),
                  .startCaption = QStringLiteral("撤销：恢复原文件名"),
                  .toggle = false,
                  .run = undoRenameJob,
                  .description = QStringLiteral("便捷工具：按改名记录把文件恢复为原文件名")});

    // One-shot on a worker, so a large record never freezes the window.
    r.add(JobSpec{.name = QStringLiteral("undo"),
                  .window = QStringLiteral("main"),
                  .button = QStringLiteral("按钮_撤销改名"),
                  .startCaption = QStringLiteral("撤销：恢复原文件名"),
                  .toggle = false,
                  .run = undoRenameJob,
                  .description = QStringLiteral("按文件夹里的改名记录把文件恢复为原文件名")});
}
