#include "materials/name_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <optional>
#include <vector>

#include "files/files.h"
#include "files/material.h"
#include "materials/symbols.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/jobsummary.h"
#include "shell/runlog.h"

using namespace nametools;

namespace {
const QString kDuplicateFolder = QStringLiteral("重复文件");

// Digits with blanks around them, not all zeros: "12abc" or "+3" are words, not numbers.
bool isWholeNumber(QStringView text) {
    text = text.trimmed();
    if (text.isEmpty()) return false;
    bool nonZero = false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return false;
        nonZero = nonZero || c != u'0';
    }
    return nonZero;
}

// A new name is only made when it still says what the file is and stays visible.
bool usableResult(const QString& oldName, const QString& newName) {
    return !files::fileName(newName).trimmed().isEmpty() && files::extension(newName) == files::extension(oldName) &&
           !newName.startsWith(u'.');
}

QString separatorOr(JobContext& ctx, const QString& box, const QString& fallback) {
    const QString typed = ctx.form.text(box);
    return typed.isEmpty() ? fallback : typed;
}

QString beside(const QString& path, const QString& name) {
    return QFileInfo(path).absolutePath() + u'/' + name;
}

QStringList listLogged(JobContext& ctx, const QString& folder, bool subfolders) {
    return files::listMaterial(ctx, folder, QStringLiteral("*.*"), subfolders);
}

// Each file's key: its extension, a '/' (which no file name holds, so one extension never runs into
// the base name of another) and its base name. For a key held by several paths, the last one wins.
QString keyOf(const QString& path) {
    return files::extension(path) + u'/' + files::fileName(path);
}

QHash<QString, qsizetype> keyMap(const QStringList& paths) {
    QHash<QString, qsizetype> map;
    map.reserve(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) map.insert(keyOf(paths[i]), i);
    return map;
}

// A key with an empty base name (a file named ".mp4") begins no other key.
bool beginsOthers(const QString& key) {
    return !key.endsWith(u'/');
}

QStringList inListOrder(const QStringList& paths, std::vector<qsizetype> picked) {
    std::sort(picked.begin(), picked.end());
    QStringList out;
    out.reserve(qsizetype(picked.size()));
    for (qsizetype i : picked) out << paths[i];
    return out;
}
}  // namespace

namespace {
// The name without its number, before the check that it still says what the file is; none when the
// name has no such number.
std::optional<QString> withoutLeadingNumber(const QString& name, const QString& separator) {
    if (separator.isEmpty()) return {};
    const qsizetype at = name.indexOf(separator);
    if (at < 0 || !isWholeNumber(QStringView(name).left(at))) return {};
    return name.mid(at + separator.size());
}

std::optional<QString> withoutTrailingNumber(const QString& name, const QString& separator) {
    if (separator.isEmpty()) return {};
    const qsizetype ext = name.lastIndexOf(QStringLiteral(".mp4"));
    if (ext < 0) return {};
    const qsizetype at = name.left(ext).lastIndexOf(separator);
    if (at < 0) return {};
    const qsizetype digits = at + separator.size();
    if (!isWholeNumber(QStringView(name).mid(digits, ext - digits))) return {};
    return name.left(at) + name.mid(ext);
}

QString usableOrEmpty(const QString& name, const std::optional<QString>& result) {
    return result && usableResult(name, *result) ? *result : QString();
}
}  // namespace

QString stripLeadingNumber(const QString& name, const QString& separator) {
    return usableOrEmpty(name, withoutLeadingNumber(name, separator));
}

QString stripTrailingNumber(const QString& name, const QString& separator) {
    return usableOrEmpty(name, withoutTrailingNumber(name, separator));
}

QStringList nearDuplicates(const QStringList& paths) {
    const QHash<QString, qsizetype> map = keyMap(paths);
    std::vector<std::pair<QString, qsizetype>> keys(map.keyValueBegin(), map.keyValueEnd());
    // In code-unit order every beginning of a key comes before it, and every key between the two
    // begins with it too; so the keys that begin the current one are exactly a chain kept on a stack.
    std::sort(keys.begin(), keys.end());
    std::vector<const QString*> chain;
    std::vector<qsizetype> picked;
    for (const auto& [key, index] : keys) {
        while (!chain.empty() && !key.startsWith(*chain.back())) chain.pop_back();
        if (!chain.empty()) picked.push_back(index);
        if (beginsOthers(key)) chain.push_back(&key);
    }
    return inListOrder(paths, std::move(picked));
}

QStringList nearDuplicatesByPairs(const QStringList& paths) {
    const QHash<QString, qsizetype> map = keyMap(paths);
    std::vector<qsizetype> picked;
    for (auto b = map.cbegin(); b != map.cend(); ++b) {
        for (auto a = map.cbegin(); a != map.cend(); ++a) {
            if (a == b || !beginsOthers(a.key()) || !b.key().startsWith(a.key())) continue;
            picked.push_back(b.value());
            break;
        }
    }
    return inListOrder(paths, std::move(picked));
}

namespace {
journal::Action move(const QString& from, const QString& to) {
    return journal::Action{.step = {journal::Kind::Move, from, to}};
}

journal::Planned inFolder(const QString& folder, QJsonObject settings = {}) {
    return {.ready = true, .folders = {folder}, .settings = std::move(settings)};
}

// Both number tools: each file whose name loses its number, unless the new name would not say what
// the file is or is taken (then the file is an item left as it is).
journal::Planned planStrip(JobContext& ctx, const QString& box, const QString& fallback,
                           std::optional<QString> (*strip)(const QString&, const QString&), bool logged) {
    const QString folder = files::materialFolder(ctx, kFolderBox);
    if (folder.isEmpty()) return {};
    const QString separator = separatorOr(ctx, box, fallback);
    journal::Planned p = inFolder(folder, {{QStringLiteral("separator"), separator}});
    journal::PlannedNames names;
    const QStringList list = listLogged(ctx, folder, false);
    if (list.isEmpty()) p.plan << journal::summaryFailure(QStringLiteral("素材目录里没有文件：") + QDir::toNativeSeparators(folder));
    for (const QString& path : list) {
        if (ctx.stopped()) return {};
        const QString old = files::fileName(path, true);
        const std::optional<QString> name = strip(old, separator);
        if (!name) continue;
        const QString target = beside(path, *name);
        if (!usableResult(old, *name)) {
            p.plan << journal::skipped({journal::Kind::Move, path, target}, journal::kBadName,
                                       QStringLiteral("去掉序号后的文件名不可用，未改名：") +
                                           QDir::toNativeSeparators(path) + QStringLiteral(" -> ") + *name);
            continue;
        }
        if (names.taken(target)) {
            p.plan << journal::skipped({journal::Kind::Move, path, target}, journal::kNameTaken,
                                       QStringLiteral("新文件名已被占用，未改名：") + QDir::toNativeSeparators(path) +
                                           QStringLiteral(" -> ") + *name);
            continue;
        }
        names.move(path, target);
        journal::Action a = move(path, target);
        if (logged)
            a.doneLine = QStringLiteral("改名：") + QDir::toNativeSeparators(path) + QStringLiteral("\r\n改名后：") +
                         QDir::toNativeSeparators(target);
        a.failLine = [path](const QString& reason) {
            return QStringLiteral("改名失败：") + QDir::toNativeSeparators(path) + QStringLiteral("（") + reason +
                   QStringLiteral("）");
        };
        p.plan << a;
    }
    if (logged) p.plan << journal::lineOnly(QStringLiteral("改名完成"));
    return p;
}

// A tool's journal name, what its last line calls its run, and what the line says when it found
// nothing to rename.
struct NameTool {
    QString job, title, nothing;
};
const NameTool kLeading{QStringLiteral("strip-leading"), QStringLiteral("去除文件名前的序号"),
                        QStringLiteral("没有文件名以数字序号开头的文件")};
const NameTool kTrailing{QStringLiteral("strip-trailing"), QStringLiteral("去除文件名后的序号"),
                         QStringLiteral("没有 .mp4 文件名以分隔符和数字结尾")};
const NameTool kDuplicates{QStringLiteral("near-dups"), QStringLiteral("移动重复文件"),
                           QStringLiteral("没有文件名相似的文件")};
const NameTool kSymbols{QStringLiteral("clean-symbols"), QStringLiteral("删除特殊符号"),
                        QStringLiteral("没有文件名含特殊符号的文件")};
}  // namespace

journal::Planned planStripLeading(JobContext& ctx) {
    return planStrip(ctx, kLeadingSeparatorBox, QStringLiteral("."), withoutLeadingNumber, false);
}

journal::Planned planStripTrailing(JobContext& ctx) {
    return planStrip(ctx, kTrailingSeparatorBox, QStringLiteral("_"), withoutTrailingNumber, true);
}

journal::Planned planNearDuplicates(JobContext& ctx) {
    const QString folder = files::materialFolder(ctx, kFolderBox);
    if (folder.isEmpty()) return {};
    ctx.log.append(QStringLiteral("开始处理，请把这个文件复制到素材目录打开"));
    ctx.log.append(QStringLiteral("开始处理：") + QDir::toNativeSeparators(folder));
    const QString duplicates = folder + u'/' + kDuplicateFolder;
    // What lies in the duplicate folder already takes part, so a second run sees the first one's files.
    QStringList list = listLogged(ctx, folder, true);
    files::naturalSort(list);
    ctx.log.append(QStringLiteral("待处理素材：") + QString::number(list.size()));
    journal::Planned p = inFolder(folder);
    if (list.isEmpty()) p.plan << journal::summaryFailure(QStringLiteral("素材目录里没有文件：") + QDir::toNativeSeparators(folder));
    // Made even when nothing moves into it; journalled, so undo takes it away again once it is empty.
    if (QFileInfo(folder).isDir() && !files::isTaken(duplicates))
        p.plan << journal::Action{.step = {journal::Kind::Mkdir, duplicates, {}}};
    journal::PlannedNames names;
    for (const QString& path : nearDuplicates(list)) {
        if (ctx.stopped()) return {};
        journal::Action a = journal::lineOnly(QStringLiteral("处理重复文件：") + QDir::toNativeSeparators(path));
        // One already in the duplicate folder stays where it is; it is still reported.
        const QString target = duplicates + u'/' + files::fileName(path, true);
        a.step = {journal::Kind::Move, path, target};
        if (QFileInfo(path).absolutePath() == duplicates) {
            a.skip = QStringLiteral("已在重复文件中");
        } else if (names.taken(target)) {
            a.skip = journal::kNameTaken;
            p.plan << a;
            a = journal::lineOnly(QStringLiteral("【") + kDuplicateFolder + QStringLiteral("】中已有同名文件，未移动：") +
                                  QDir::toNativeSeparators(path));
        } else {
            names.move(path, target);
            a.hasStep = true;
            a.makeFolder = true;
            a.failLine = [path](const QString& reason) {
                return QStringLiteral("移动失败：") + QDir::toNativeSeparators(path) + QStringLiteral("（") + reason +
                       QStringLiteral("）");
            };
        }
        p.plan << a;
    }
    p.plan << journal::lineOnly(QStringLiteral("处理完成"));
    return p;
}

journal::Planned planCleanSymbols(JobContext& ctx) {
    const QString folder = files::materialFolder(ctx, kFolderBox);
    if (folder.isEmpty()) return {};
    ctx.log.append(QStringLiteral("开始删除素材目录中的特殊符号：") + QDir::toNativeSeparators(folder));
    journal::Planned p = inFolder(folder);
    journal::PlannedNames names;
    p.plan = symbols::planClean(folder, ctx.log, names, &ctx.stop);
    journal::Action last;
    last.hasStep = false;
    last.first = [folder](JobContext& c) {
        // Counted from the folder itself, so names the listing had to skip are counted too.
        const qsizetype count = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size();
        c.log.append(QStringLiteral("处理完成，目录中文件数量为：") + QString::number(count) +
                     QStringLiteral("个，请确认文件数量是否正确"));
    };
    p.plan << last;
    return p;
}

namespace {
// Carries out a tool's plan under the run's summary: the job's own, made before planning, or one of its
// own for a run from the preview. None waits between files: the window draws itself on its own thread.
void carryTool(const NameTool& tool, JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    std::optional<JobSummary> own;
    JobSummary& summary = JobSummary::of(ctx, own, tool.title);
    journal::execute(ctx, tool.job, planned, 0, seen);
    // A tool that found nothing to rename says why.
    if (summary.outcome() == JobOutcome::Finished &&
        summary.doneCount() + summary.failedCount() + summary.skippedCount() == 0)
        summary.note(tool.nothing);
}

// The summary is made before planning, which may say why the run can do nothing.
void runTool(const NameTool& tool, JobContext& ctx, journal::Planned (*plan)(JobContext&)) {
    JobSummary summary(ctx, tool.title);
    carryTool(tool, ctx, plan(ctx), nullptr);
}
}  // namespace

void carryStripLeading(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    carryTool(kLeading, ctx, planned, seen);
}

void carryStripTrailing(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    carryTool(kTrailing, ctx, planned, seen);
}

void carryNearDuplicates(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    carryTool(kDuplicates, ctx, planned, seen);
}

void carryCleanSymbols(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    carryTool(kSymbols, ctx, planned, seen);
}

void stripLeadingJob(JobContext& ctx) {
    runTool(kLeading, ctx, planStripLeading);
}

void stripTrailingJob(JobContext& ctx) {
    runTool(kTrailing, ctx, planStripTrailing);
}

void nearDuplicatesJob(JobContext& ctx) {
    runTool(kDuplicates, ctx, planNearDuplicates);
}

void cleanSymbolsJob(JobContext& ctx) {
    runTool(kSymbols, ctx, planCleanSymbols);
}
