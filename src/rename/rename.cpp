#include "rename/rename.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "ai/ordered_requests.h"
#include "ai/retry.h"
#include "ai/text_provider.h"
#include "files/files.h"
#include "files/material.h"
#include "rename/rename_plan.h"
#include "rename/rename_record.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobprogress.h"
#include "shell/jobregistry.h"
#include "shell/jobsummary.h"
#include "shell/runlog.h"
#include "textkit/json.h"

using namespace titleRename;

namespace {
const QString kRefusal = QStringLiteral("很抱歉，");
const QString kFailed = QStringLiteral("改写失败");

// The folder typed into the box as an absolute path, or empty after one log line saying why there is
// nothing to work on. An empty box must never turn into the current or root folder.
QString typedFolder(JobContext& ctx) {
    QString why;
    const QString folder = files::folderFromTyped(ctx.form.text(kFolderBox), QStringLiteral("素材目录"), &why);
    if (folder.isEmpty()) ctx.refuse(why.isEmpty() ? QStringLiteral("请先选择需要改名的素材目录") : why);
    return folder;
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
    TextAnswer reply;
    const QString answer = rewriteTitle(services, title, clause, TextRequest{.stop = stop}, &reply);
    if (failure) *failure = reply.failure;
    return answer;
}

QString rewriteTitle(const ServiceConfig& services, const QString& title, const QString& clause,
                     const TextRequest& request, TextAnswer* replyOut) {
    const TextAnswer reply = askText(services, rewritePrompt(title, clause), request);
    if (replyOut) *replyOut = reply;
    textkit::JsonTable answerTable;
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
// record can be read and written, so that no rename ever happens without a way back. record, when given,
// gets the folder's record as it stands.
bool renameSetup(JobContext& ctx, const Setup& setup, bool needsService, QString* folderOut, QString* formatOut,
                 RenameRecord* record = nullptr) {
    if (!setup.pages.isEmpty()) ctx.form.setCurrent(setup.pages, setup.page);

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
    RenameRecord existing(RenameRecord::pathIn(folder));
    if (!existing.writable()) {
        ctx.refuse(QStringLiteral("改名记录无法写入，改名已停止，没有文件被改名：") +
                   QDir::toNativeSeparators(existing.path()));
        return false;
    }
    QString problem;
    if (!existing.load(&problem)) {
        // Saving over it would lose the way back of the renames it holds.
        ctx.refuse(problem + QStringLiteral("，请先移走或修复它，没有文件被改名：") +
                   QDir::toNativeSeparators(existing.path()));
        return false;
    }
    if (record) *record = existing;
    *folderOut = folder;
    *formatOut = format;
    return true;
}

// The files a run works on, with one line for each folder whose name is not UTF-8; the record file
// itself is never among them.
QStringList renameCandidates(JobContext& ctx, const QString& folder, const QString& format) {
    QStringList list = files::listMaterial(ctx, folder, QStringLiteral("*.") + format, true);
    const QString record = RenameRecord::pathIn(folder);
    list.removeIf([&](const QString& p) { return QDir::cleanPath(p) == record; });
    return list;
}

enum class Moved { Yes, Same, No, RecordFailed };

// Records, then moves one file (and its covers); Same when target is the name it has (recorded all the
// same); RecordFailed after a log line when the record cannot be written, which ends the run. A move
// that fails leaves the record as it was: a rename that did not happen must not become the way back of
// the file that holds the name; why then says what went wrong.
Moved recordAndMove(JobContext& ctx, RenameRecord& record, const QString& path, const QString& target, bool companions,
                    bool* saved, QString* why) {
    // The other window may have renamed in this folder meanwhile: add to the record as it is on disk
    // (when it is there no more, to the one this run holds).
    record.reloadIfChanged();
    const RenameRecord before = record;
    record.add(path, target);
    if (!record.save()) {
        ctx.log.append((*saved ? QStringLiteral("改名记录无法写入，改名已停止，此前的改名可以撤销：")
                               : QStringLiteral("改名记录无法写入，改名已停止，没有文件被改名：")) +
                       QDir::toNativeSeparators(record.path()));
        return Moved::RecordFailed;
    }
    *saved = true;
    if (path == target) return Moved::Same;
    errno = 0;
    if (!files::guardedMove(path, target)) {
        const int error = errno;
        *why = files::isTaken(target)  ? QStringLiteral("同名文件已存在")
               : !files::isTaken(path) ? QStringLiteral("原文件已不在")
               : error != 0            ? qt_error_string(error)
                                       : QStringLiteral("无法改名");
        record = before;
        record.save();  // should this fail, undo finds the name taken by another file and says so
        return Moved::No;
    }
    // Covers follow only a video that really moved; otherwise they would join another video.
    if (companions) moveCovers(path, target, files::guardedMove);
    return Moved::Yes;
}

// What a rename run or an apply did with its files: renamed (done), left as they were (skipped: the
// name they have, or one that cannot or need not be used) and failed (no name from the service, or the
// rename itself failed).
void countAsRename(JobSummary& counts) {
    counts.words(QStringLiteral("成功"), QStringLiteral("失败"), QStringLiteral("未改名"));
}

// Why a run finds nothing to work on.
QString noCandidates(const QString& folder, const QString& format) {
    return QStringLiteral("素材目录里没有 .%1 文件：").arg(format) + QDir::toNativeSeparators(folder);
}

// The last line of a finished run (people and the desktop notice read it).
QString countsLine(const JobSummary& counts) {
    return QStringLiteral("共%1个：成功%2个，未改名%3个，失败%4个")
        .arg(counts.doneCount() + counts.skippedCount() + counts.failedCount())
        .arg(counts.doneCount())
        .arg(counts.skippedCount())
        .arg(counts.failedCount());
}

const QString kFinished = QStringLiteral("改名结束，请检查是否改名成功");

// What a run's requests cost; logged once, before the run's last lines or as it stops, when the service
// said.
class RunUsage {
   public:
    explicit RunUsage(JobContext& ctx) : ctx_(ctx) {}
    ~RunUsage() { report(); }
    void report() {
        if (!counted_ || reported_) return;
        reported_ = true;
        ctx_.log.append(QStringLiteral("本次用量：提示%1个token，回答%2个token，共%3次请求")
                            .arg(prompt_)
                            .arg(completion_)
                            .arg(requests_));
    }
    RunUsage(const RunUsage&) = delete;
    RunUsage& operator=(const RunUsage&) = delete;
    void add(const TextAnswer& reply) {
        requests_ += reply.requests;
        if (!reply.hasUsage) return;
        counted_ = true;
        prompt_ += reply.promptTokens;
        completion_ += reply.completionTokens;
    }

   private:
    JobContext& ctx_;
    bool counted_ = false;
    bool reported_ = false;
    qint64 prompt_ = 0, completion_ = 0, requests_ = 0;
};

// A run that renamed nothing still leaves a record in the folder (the one there, or an empty one).
void finishRenameRun(JobContext& ctx, RenameRecord& record, bool saved, RunUsage& usage, JobSummary& counts) {
    if (!saved && !record.save())
        ctx.log.append(QStringLiteral("改名记录无法写入：") + QDir::toNativeSeparators(record.path()));
    usage.report();
    ctx.log.append(kFinished);
    // A run with no file to rename ends on why, not on counts of nothing.
    if (counts.doneCount() + counts.skippedCount() + counts.failedCount() == 0 &&
        counts.outcome() == JobOutcome::Failed)
        counts.finish();
    else
        counts.finishWith(countsLine(counts));
}

// A title's rewrite: the name the service proposes and the answer it came in.
struct TitleAnswer {
    QString answer;
    TextAnswer reply;
};

// The service's answers for a run's titles, up to ai_parallel requests at once, in list order. A
// 429 holds every request of the run.
class TitleAnswers {
   public:
    TitleAnswers(JobContext& ctx, QStringList titles)
        : ctx_(ctx),
          titles_(std::move(titles)),
          requests_(ctx.stop, int(titles_.size()), aiParallel(ctx.app.services),
                    [this](int k, const StopToken& cancel) { return ask(k, cancel); }) {}

    // The answer for title k, waiting for it; nullopt once the job is stopped.
    std::optional<TitleAnswer> take(int k) { return requests_.take(k); }

   private:
    TitleAnswer ask(int k, const StopToken& cancel) {
        const QString clause =
            ctx_.form.checked(kLimitCheck) ? lengthClause(ctx_.form.text(kLimitBox)) : QString();
        LogSink& log = ctx_.log;
        std::unique_ptr<net::Session> session = connections_.take();
        const TextRequest request{.stop = &cancel,
                                  .retries = aiRetries(ctx_.app.services),
                                  .gate = &gate_,
                                  .log = [&log](const QString& line) { log.append(line); },
                                  .session = session.get()};
        TitleAnswer out;
        out.answer = rewriteTitle(ctx_.app.services, titles_[k], clause, request, &out.reply);
        connections_.giveBack(std::move(session));
        return out;
    }

    JobContext& ctx_;
    const QStringList titles_;
    BusyGate gate_;
    KeptConnections connections_;            // one per request at once, not one per title
    OrderedRequests<TitleAnswer> requests_;  // last: its slots use the members above
};

QStringList fileNames(const QStringList& paths) {
    QStringList names;
    for (const QString& p : paths) names << files::fileName(p);
    return names;
}

// The new name the service proposes for file i (from 1), empty when it gave none; logs as the rename job
// does, and why there is no name.
QString proposedName(JobContext& ctx, int i, const QString& name, TitleAnswers& answers, RunUsage& usage) {
    const std::optional<TitleAnswer> taken = answers.take(i - 1);
    if (!taken) return {};
    usage.add(taken->reply);
    const QString& answer = taken->answer;
    const QString failure = taken->reply.failure;
    if (ctx.stopped()) return {};
    // The log shows the name as the file will carry it, as the list does.
    const QString newName = cleanFileName(answer);
    const QString shown = QString::number(i);
    ctx.log.append(shown + QStringLiteral("改名前【") + name + QStringLiteral("】改名后【") + newName +
                   QStringLiteral("】"));
    if (newName.isEmpty()) {
        const QString why = !failure.isEmpty() ? failure
                            : answer.trimmed().isEmpty()
                                ? QStringLiteral("回答为空（或只有没有结束的<think>思考过程）")
                                : QStringLiteral("回答只有点和空白，不能用作文件名：") + answer;
        ctx.log.append(shown + QStringLiteral("改写失败：") + why);
    }
    return newName;
}

// The line for a file that keeps its name.
QString keptLine(int i, const QString& why) {
    return QString::number(i) + QStringLiteral("未改名：") + why;
}
const QString kSameName = QStringLiteral("新名称与原名相同");

}  // namespace

void renamePreviewJob(JobContext& ctx, const Setup& setup) {
    QString folder, format;
    if (!renameSetup(ctx, setup, true, &folder, &format)) return;
    // The list shows this preview alone, so that its rows are exactly what 按预览改名 will do.
    startRenamePlan(ctx.form, folder);
    const QStringList list = renameCandidates(ctx, folder, format);
    JobSummary summary(ctx, QStringLiteral("改名预览"));
    summary.words(QStringLiteral("可改名"), QStringLiteral("改写失败"), QStringLiteral("不能改名"));
    summary.setTotal(list.size());
    if (list.isEmpty()) summary.fail(noCandidates(folder, format));
    JobProgress progress(ctx, kProgressBar, list.size());
    RunUsage usage(ctx);
    TitleAnswers answers(ctx, fileNames(list));
    int renamable = 0, unusable = 0, failed = 0;
    for (int i = 1; i <= list.size(); ++i) {
        progress.at(i - 1);
        if (ctx.stopped()) return;
        const QString& path = list[i - 1];
        ctx.log.append(QStringLiteral("开始执行第") + QString::number(i) + QStringLiteral("任务"));
        const QString newName = proposedName(ctx, i, files::fileName(path), answers, usage);
        if (ctx.stopped()) return;
        const QString status = addRenamePlanRow(ctx.form, RenamePlanRow{path, newName, newName, {}});
        if (newName.isEmpty()) {
            ++failed;  // its line says why already
            summary.failed();
        } else if (status == RenamePlan::kRenamable) {
            ++renamable;
            summary.done();
        } else {
            ++unusable;
            summary.skipped();
            ctx.log.append(QString::number(i) + QStringLiteral("不能改名：") + status);
        }
    }
    if (list.isEmpty()) return;
    progress.finish();
    usage.report();
    ctx.log.append(QStringLiteral("预览完成，可以修改【改写后】一栏，再点击【按预览改名】"));
    summary.finishWith(QStringLiteral("共%1个：可改名%2个，不能改名%3个，改写失败%4个")
                           .arg(renamable + unusable + failed)
                           .arg(renamable)
                           .arg(unusable)
                           .arg(failed));
}

namespace {
// The plan to apply: the one the list shows, or else the lines given as the list's text (zelvor-cli);
// nullopt after a refusal line.
std::optional<RenamePlan> planToApply(JobContext& ctx, const QString& folder) {
    std::optional<RenamePlan> plan = RenamePlan::fromForm(ctx.form);
    const QString given = ctx.form.text(kPlanList);
    if (!plan && !given.trimmed().isEmpty()) {
        QString problem;
        plan = RenamePlan::fromLines(folder, given, &problem);
        if (!plan) {
            ctx.refuse(problem);
            return std::nullopt;
        }
        updateRenamePlan(ctx.form, [&](RenamePlan& shown) { shown = *plan; });
    }
    if (!plan || plan->rows.isEmpty()) {
        ctx.refuse(QStringLiteral("没有待改名的预览，请先点击【预览改名】"));
        return std::nullopt;
    }
    const QString inside = folder + QLatin1Char('/');
    for (const RenamePlanRow& r : plan->rows)
        if (!QDir::cleanPath(r.path()).startsWith(inside)) {
            ctx.refuse(QStringLiteral("预览的文件不在当前素材目录中，请重新预览：") +
                       QDir::toNativeSeparators(r.path()));
            return std::nullopt;
        }
    return plan;
}
}  // namespace

void applyPreviewJob(JobContext& ctx, const Setup& setup) {
    QString folder, format;
    RenameRecord record{QString()};
    if (!renameSetup(ctx, setup, false, &folder, &format, &record)) return;
    const std::optional<RenamePlan> start = planToApply(ctx, folder);
    if (!start) return;
    // Edited names and files that appeared since the preview are judged again, as the list then shows.
    updateRenamePlan(ctx.form, [](RenamePlan&) {});

    const bool companions = setup.companionsAlways || ctx.form.checked(kCompanionsCheck);
    bool saved = false;
    JobSummary counts(ctx, QStringLiteral("按预览改名"));
    countAsRename(counts);
    counts.setTotal(start->rows.size());
    JobProgress progress(ctx, kProgressBar, start->rows.size());
    for (int k = 0; k < start->rows.size(); ++k) {
        progress.at(k);
        if (ctx.stopped()) return;
        // The row as the list shows it now, checked again: the user may go on editing while the renames
        // run, and each rename changes what the rows below may do.
        const RenamePlanRow r = renamePlanRowToApply(ctx.form, k);
        const QString shown = QString::number(k + 1);
        const QString title = files::fileName(r.path());
        // Rows done since their name was last edited, and names that cannot be used, are skipped.
        if (r.state != RenamePlanRow::State::Pending || r.status != RenamePlan::kRenamable) {
            ctx.log.append(shown + QStringLiteral("跳过【") + title + QStringLiteral("】：") + r.status);
            counts.skipped();
            continue;
        }
        ctx.log.append(shown + QStringLiteral("改名前【") + title + QStringLiteral("】改名后【") + r.editedName +
                       QStringLiteral("】"));
        const QString target = r.target();
        QString why;
        const Moved moved = recordAndMove(ctx, record, r.path(), target, companions, &saved, &why);
        if (moved == Moved::RecordFailed) {
            counts.fail(QStringLiteral("改名记录无法写入"));
            return;
        }
        RenamePlanRow::State state = RenamePlanRow::State::Renamed;
        if (moved == Moved::No) {
            ctx.log.append(shown + QStringLiteral("改名失败：") + QDir::toNativeSeparators(target) +
                           QStringLiteral("（") + why + QStringLiteral("）"));
            state = RenamePlanRow::State::Failed;
            counts.failed();
        } else if (moved == Moved::Same) {
            ctx.log.append(keptLine(k + 1, kSameName));
            state = RenamePlanRow::State::Unchanged;
            counts.skipped();
        } else {
            counts.done();
        }
        markRenamePlanRow(ctx.form, k, state, moved == Moved::Yes ? target : QString());
    }
    // Nothing renamed: the record stays as it was, so its undo still works.
    progress.finish();
    ctx.log.append(kFinished);
    counts.finishWith(countsLine(counts));
}

void titleRewriteJob(JobContext& ctx, const Setup& setup) {
    QString folder, format;
    RenameRecord record{QString()};
    if (!renameSetup(ctx, setup, true, &folder, &format, &record)) return;

    // The run adds to the folder's record, written before every rename, so that neither an earlier run,
    // a stop nor a crash loses a way back.
    const QStringList list = renameCandidates(ctx, folder, format);
    const bool companions = setup.companionsAlways || ctx.form.checked(kCompanionsCheck);

    int i = 0;
    bool saved = false;
    JobSummary counts(ctx, QStringLiteral("改名"));
    countAsRename(counts);
    counts.setTotal(list.size());
    if (list.isEmpty()) counts.fail(noCandidates(folder, format));
    JobProgress progress(ctx, kProgressBar, list.size());
    RunUsage usage(ctx);
    QHash<QString, int> given;  // target -> 序号 of the row whose file this run renamed to it
    TitleAnswers answers(ctx, fileNames(list));
    for (const QString& path : list) {
        progress.at(i);
        if (ctx.stopped()) return;
        ++i;
        ctx.log.append(QStringLiteral("开始执行第") + QString::number(i) + QStringLiteral("任务"));
        const QString name = files::fileName(path);
        const QString ext = files::extension(path);

        const int row = ctx.form.addRow(kPlanList, {QString(), name, QString()}) - 1;
        ctx.form.setCell(kPlanList, row, 0, QString::number(row + 1));

        const QString newName = proposedName(ctx, i, name, answers, usage);
        if (ctx.stopped()) return;
        if (newName.isEmpty()) {
            ctx.form.setCell(kPlanList, row, 2, kFailed);
            counts.failed();
            continue;
        }
        ctx.form.setCell(kPlanList, row, 2, newName);

        // Only the file's own name changes; the folders above it stay as they are. The name is judged
        // as the preview judges it, so that nothing is skipped without a line.
        const QString target = QFileInfo(path).absolutePath() + QLatin1Char('/') + newName + ext;
        const QString status = renameStatus(path, target, newName, ext, given);
        if (status != RenamePlan::kRenamable) {
            ctx.log.append(keptLine(i, status));
            counts.skipped();
            continue;
        }
        QString why;
        const Moved moved = recordAndMove(ctx, record, path, target, companions, &saved, &why);
        if (moved == Moved::RecordFailed) {
            counts.fail(QStringLiteral("改名记录无法写入"));
            return;
        }
        if (moved == Moved::No) {
            ctx.log.append(QString::number(i) + QStringLiteral("改名失败：") + QDir::toNativeSeparators(target) +
                           QStringLiteral("（") + why + QStringLiteral("）"));
            counts.failed();
            continue;
        }
        given.insert(target, row + 1);
        if (moved == Moved::Same) {
            ctx.log.append(keptLine(i, kSameName));
            counts.skipped();
        } else {
            counts.done();
        }
    }
    progress.finish();
    finishRenameRun(ctx, record, saved, usage, counts);
}

void undoRenameJob(JobContext& ctx) {
    const QString folder = typedFolder(ctx);
    if (folder.isEmpty()) return;
    JobSummary summary(ctx, QStringLiteral("撤销改名"));
    summary.words(QStringLiteral("恢复"), QStringLiteral("失败"), {});
    RenameRecord record(RenameRecord::pathIn(folder));
    QString problem;
    if (!record.load(&problem)) {
        ctx.log.append(problem + QStringLiteral("：") + QDir::toNativeSeparators(record.path()));
        summary.fail(problem);
    }
    record.undo(ctx.stop, [&](const RenameRecord::Restored& r) {
        const QString shown = QString::number(r.number);
        if (r.restored) {
            summary.done();
            ctx.log.append(shown + QStringLiteral("恢复文件名：") + QDir::toNativeSeparators(r.oldPath));
        } else {
            summary.failed();
            ctx.log.append(shown + QStringLiteral("恢复失败：") + QDir::toNativeSeparators(r.oldPath) +
                           QStringLiteral("，") + r.why);
        }
    });
    if (ctx.stopped()) return;
    ctx.log.append(QStringLiteral("完成"));
    if (summary.doneCount() + summary.failedCount() == 0 && summary.outcome() == JobOutcome::Finished)
        summary.note(QStringLiteral("改名记录里没有要恢复的文件"));
}

void titleRename::registerJobs(JobRegistry& r, const Setup& setup) {
    using K = ControlKind;
    const ControlUse folder{kFolderBox, K::Edit}, format{kFormatBox, K::Edit}, limitCheck{kLimitCheck, K::Check},
        limit{kLimitBox, K::Edit}, companions{kCompanionsCheck, K::Check}, list{kPlanList, K::ReportList};
    // What zelvor-cli shows for each job, and every control a job reads or writes besides its button.
    QList<ControlUse> renameReads{folder, format, limitCheck, limit};
    QList<ControlUse> applyReads{folder, format};
    if (!setup.companionsAlways) {
        renameReads << companions;
        applyReads << companions;
    }
    applyReads << list;
    QList<ControlUse> previewReads{folder, format, limitCheck, limit};
    if (!setup.companionsAlways) previewReads << companions;
    QList<ControlUse> renameTouches = renameReads, previewTouches{folder, format, limitCheck, limit, list},
                      applyTouches = applyReads;
    renameTouches << list;
    const ControlUse bar{kProgressBar, K::Progress};
    renameTouches << bar;
    previewTouches << bar;
    applyTouches << bar;
    if (!setup.pages.isEmpty()) {
        const ControlUse pages{setup.pages, K::Tab};
        renameTouches << pages;
        previewTouches << pages;
        applyTouches << pages;
    }
    const auto job = [&](const char* name) -> QString { return setup.jobPrefix + QString::fromUtf8(name); };
    r.add(JobSpec{.name = job("rename"),
                  .window = setup.window,
                  .button = kRenameButton,
                  .startCaption = QStringLiteral("开始批量改名"),
                  .toggle = true,
                  .run = [setup](JobContext& ctx) { titleRewriteJob(ctx, setup); },
                  .description = setup.renameText,
                  .reads = renameReads,
                  .touches = renameTouches});
    r.add(JobSpec{.name = job("rename-preview"),
                  .window = setup.window,
                  .button = kPreviewButton,
                  .startCaption = QStringLiteral("预览改名"),
                  .toggle = true,
                  .run = [setup](JobContext& ctx) { renamePreviewJob(ctx, setup); },
                  .description = setup.previewText,
                  .result = renamePlanLines,
                  .reads = previewReads,
                  .touches = previewTouches});
    r.add(JobSpec{.name = job("rename-apply"),
                  .window = setup.window,
                  .button = kApplyButton,
                  .startCaption = QStringLiteral("按预览改名"),
                  .toggle = false,
                  .run = [setup](JobContext& ctx) { applyPreviewJob(ctx, setup); },
                  .description = setup.applyText,
                  .result = renamePlanLines,
                  .reads = applyReads,
                  .touches = applyTouches});
    // One-shot on a worker, so a large record never freezes the window.
    r.add(JobSpec{.name = job("undo"),
                  .window = setup.window,
                  .button = kUndoButton,
                  .startCaption = QStringLiteral("撤销：恢复原文件名"),
                  .toggle = false,
                  .run = undoRenameJob,
                  .description = setup.undoText,
                  .reads = {folder},
                  .touches = {folder}});
}
