#include "materials/sorting.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <cerrno>
#include <limits>

#include "files/files.h"
#include "files/material.h"
#include "materials/symbols.h"
#include "media/probe.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/jobsummary.h"
#include "shell/runlog.h"

using namespace sorting;

namespace {
// Ties a radio button to its criterion and to the text logged before each matching path. The radio
// is held by reference, which stays valid because the control names are namespace-scope constants.
struct CriterionRow {
    const QString& radio;
    Criterion criterion;
    const char* prefix;
};
// checkedCriterion falls back to index 4, so the Damaged row must keep that position when rows are
// added or reordered.
const CriterionRow kCriteria[] = {
    {kPortraitRadio, Criterion::Portrait, "移动竖屏素材："},
    {kLandscapeRadio, Criterion::Landscape, "移动横屏素材："},
    {kBelow720pRadio, Criterion::Below720p, "移动低于720p的素材："},
    {kBelow1080pRadio, Criterion::Below1080p, "移动低于1080p的素材："},
    {kDamagedRadio, Criterion::Damaged, "移动疑似损坏的素材："},
};

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Files per subfolder, read from the box's leading digits ("12个" is 12); 0 after one line when the
// count is none the job can use: not above 0, past what a count can hold, or digits that go on as a
// number written another way ("1e9", "1.5", "1,000"), which the leading digits would misread.
int perFolder(JobContext& ctx) {
    static const QRegularExpression leading(QStringLiteral("^[ \\t]*([0-9]*)"));
    static const QRegularExpression otherNotation(QStringLiteral("^[ \\t]*[0-9]+([eE][+-]?[0-9]|[.,，][0-9])"));
    const QString typed = ctx.form.text(kSplitCountBox);
    if (otherNotation.match(typed).hasMatch()) {
        ctx.refuse(QStringLiteral("每个子目录的数量请直接填写整数（不能写成“%1”），没有移动文件").arg(typed.trimmed()));
        return 0;
    }
    const QString number = leading.match(typed).captured(1);
    qint64 n = 0;
    for (const QChar c : number) {
        n = n * 10 + (c.unicode() - u'0');
        if (n > std::numeric_limits<int>::max()) {
            ctx.refuse(QStringLiteral("每个子目录的数量太大：%1，没有移动文件").arg(number));
            return 0;
        }
    }
    if (n > 0) return int(n);
    ctx.refuse(QStringLiteral("每个子目录的数量必须是大于0的整数"));
    return 0;
}

// Copies that a killed run's moves across file systems left in the folders this job moves into.
void removeKilledRunsCopies(JobContext& ctx, const QStringList& folders) {
    int removed = 0;
    for (const QString& folder : folders) removed += files::removeStaleTemporaries(folder, false);
    files::reportRemovedLeftovers(ctx, removed);
}

// The first checked radio in table order wins. With none checked the result is Damaged, and prefix
// is set on either path, so the caller never sees it null.
Criterion checkedCriterion(JobContext& ctx, const char** prefix) {
    for (const CriterionRow& row : kCriteria) {
        if (ctx.form.checked(row.radio)) {
            *prefix = row.prefix;
            return row.criterion;
        }
    }
    *prefix = kCriteria[4].prefix;
    return Criterion::Damaged;
}
}  // namespace

// Negative sides count as 0, so an invalid QSize(-1, -1) is treated like 0 x 0. The limits compare
// width plus height, which makes them independent of orientation: 1280 + 720 = 2000 is not below
// 720p, while 1278 x 720 gives 1998 and is. A 0 x 0 file matches Damaged and both Below criteria,
// but neither Portrait nor Landscape.
bool matches(Criterion c, QSize size) {
    const qint64 w = qMax(0, size.width()), h = qMax(0, size.height());
    switch (c) {
        case Criterion::Portrait:
            return w < h;
        case Criterion::Landscape:
            return w > h;
        case Criterion::Below720p:
            return w + h < 2000;
        case Criterion::Below1080p:
            return w + h < 3000;
        case Criterion::Damaged:
            return w + h == 0;
    }
    // Reached only by a value outside the five enumerators.
    return false;
}

QSize materialSize(const QString& path) {
    static const QStringList kImages = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                        QStringLiteral(".bmp"), QStringLiteral(".gif")};
    const QString ext = files::extension(path).toLower();
    // An empty file has no size to read; no probe needs to open it.
    if (QFileInfo(path).size() == 0) return {0, 0};
    const QSize size = kImages.contains(ext) ? media::ImageFileSize(path) : media::VideoFrameSize(path);
    return size.isValid() ? size : QSize(0, 0);
}

// Suggests the typed path with each "?" dropped: "D:/a?b" gives a line ending in "D:/ab".
QString materialFolderWarning(const QString& text) {
    if (!text.contains(u'?')) return {};
    return QStringLiteral("您设置的素材目录含有特殊符号无法识别，请把文件夹修改为：") + QString(text).remove(u'?');
}

namespace {
QString bareReason(int error) {
    return qt_error_string(error);
}

// A move into folder under the same name, never over a file: planned when the name there is free
// (the run will find it so), else its failure line now, as the run would log it.
void planMoveInto(JobContext& ctx, journal::Planned& p, journal::PlannedNames& names, const QString& path,
                  const QString& folder) {
    const QString target = folder + u'/' + files::fileName(path, true);
    if (names.taken(target)) {
        ctx.log.append(QStringLiteral("移动失败：") + native(path) + QStringLiteral("  ") + bareReason(EEXIST));
        p.plan << journal::skipped({journal::Kind::Move, path, target}, journal::kNameTaken);
        p.plan.last().leftAs = journal::Action::LeftAs::Failed;  // its line says the move failed
        return;
    }
    names.move(path, target);
    p.plan << journal::Action{.step = {journal::Kind::Move, path, target},
                              .failLine =
                                  [path](const QString& reason) {
                                      return QStringLiteral("移动失败：") + native(path) + QStringLiteral("  ") + reason;
                                  },
                              .makeFolder = true};
}

// An action without a file step: its callback sets the label when the run reaches it, so planning
// leaves the form alone.
journal::Action progress(const QString& text) {
    journal::Action a{.hasStep = false};
    a.first = [text](JobContext& c) { c.form.setText(kProgressLabel, text); };
    return a;
}
}  // namespace

journal::Planned planSplit(JobContext& ctx) {
    const QString material = files::materialFolder(ctx, kSplitMaterialBox);
    if (material.isEmpty()) return {};
    const QString parent = files::materialFolder(ctx, kSplitParentBox, files::FolderNeed::MayBeMade);
    if (parent.isEmpty()) return {};
    const int n = perFolder(ctx);
    if (n <= 0) return {};
    const bool existing = ctx.form.checked(kSplitExistingRadio);
    journal::Planned p{.ready = true,
                       .folders = {material, parent},
                       .settings = {{QStringLiteral("count"), n}, {QStringLiteral("existing"), existing}}};
    journal::PlannedNames names;
    // Videos first, then the pictures: all ".mp4" matches come before the "*.*g" ones.
    const QStringList list = files::listMaterial(ctx, material, QStringLiteral("*.mp4|*.*g"), false);
    if (list.isEmpty()) {
        ctx.refuse(QStringLiteral("素材目录中没有可以分配的视频或图片（mp4、jpg、png等），没有移动文件：") +
                   native(material));
        return {};
    }
    // Numbered subfolders are made only for full ones: a count above the files fills none.
    if (!existing && n > list.size()) {
        ctx.refuse(QStringLiteral("每个子目录%1个，但素材目录只有%2个文件，一个子目录也分不满，没有移动文件")
                       .arg(n)
                       .arg(list.size()));
        return {};
    }
    qsizetype next = 0;
    const auto fill = [&](const QString& folder) {
        for (int k = 0; k < n && next < list.size() && !ctx.stopped(); ++k)
            planMoveInto(ctx, p, names, list[next++], folder);
    };
    if (existing) {
        const QFileInfoList dirs = QDir(parent).entryInfoList(
            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
        if (dirs.isEmpty()) {
            ctx.refuse(
                QStringLiteral("父目录中没有子目录，没有移动文件（要自动创建子目录请选择“父目录不存在子目录”）：") +
                native(parent));
            return {};
        }
        const QString total = QString::number(dirs.size());
        for (qsizetype i = 0; i < dirs.size(); ++i) {
            p.plan << progress(QStringLiteral("处理目录：%1/总目录数量：").arg(i + 1) + total);
            fill(dirs[i].absoluteFilePath());
        }
    } else {
        const qsizetype folders = list.size() / n;
        const QString total = QString::number(folders);
        for (qsizetype i = 1; i <= folders; ++i) {
            p.plan << progress(QStringLiteral("处理第%1个目录/总目录数量：").arg(i) + total);
            fill(parent + u'/' + QString::number(i));
        }
    }
    if (ctx.stopped()) return {};
    // What does not fill a folder stays, and the run's last line says so.
    if (next < list.size())
        p.plan << journal::summaryNote(QStringLiteral("%1个文件%2，留在素材目录")
                                           .arg(list.size() - next)
                                           .arg(existing ? QStringLiteral("没有可放入的子目录")
                                                         : QStringLiteral("不够分满一个子目录")));
    p.plan << progress(QStringLiteral("完成"));
    return p;
}

namespace {
// What each job's last line calls its run.
const QString kSplitTitle = QStringLiteral("分配素材");
const QString kClassifyTitle = QStringLiteral("按分辨率分类");

// The folder a box names, read as planning reads it (a file:// address, ~); empty when it names none.
QString boxFolder(JobContext& ctx, const QString& box) {
    QString why;
    const QString folder = files::folderFromTyped(ctx.form.text(box), QString(), &why);
    return QFileInfo(folder).isDir() ? folder : QString();
}

void removeSplitLeftovers(JobContext& ctx) {
    const QString parent = boxFolder(ctx, kSplitParentBox);
    if (parent.isEmpty()) return;
    QStringList subfolders;
    for (const QString& name :
         QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks))
        subfolders << parent + u'/' + name;
    removeKilledRunsCopies(ctx, subfolders);
}

void removeClassifyLeftovers(JobContext& ctx) {
    const QString target = boxFolder(ctx, kClassifyTargetBox);
    if (!target.isEmpty()) removeKilledRunsCopies(ctx, {target});
}
}  // namespace

namespace {
void runSplit(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    std::optional<JobSummary> own;
    JobSummary& summary = JobSummary::of(ctx, own, kSplitTitle);
    journal::execute(ctx, QStringLiteral("split"), planned, 0, seen);
    if (!planned.ready) return;
    // The label says how it ended, never "完成" while files stayed where they were.
    ctx.form.setText(kProgressLabel, summary.line());
}

void runClassify(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    std::optional<JobSummary> own;
    JobSummary::of(ctx, own, kClassifyTitle);
    journal::execute(ctx, QStringLiteral("classify"), planned, 0, seen);
}
}  // namespace

// The leftovers of killed runs go before planning looks at the folders. The summary is made before
// planning too, which may say why the run can do nothing.
void splitJob(JobContext& ctx) {
    JobSummary summary(ctx, kSplitTitle);
    removeSplitLeftovers(ctx);
    runSplit(ctx, planSplit(ctx), nullptr);
}

void carrySplit(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    removeSplitLeftovers(ctx);
    runSplit(ctx, planned, seen);
}

journal::Planned planClassify(JobContext& ctx) {
    if (ctx.form.text(kClassifyTargetBox).trimmed().isEmpty()) {
        ctx.refuse(QStringLiteral("请设置筛选的素材保存目录"));
        return {};
    }
    const QString material = files::materialFolder(ctx, kClassifyFolderBox);
    if (material.isEmpty()) return {};
    const QString target = files::materialFolder(ctx, kClassifyTargetBox, files::FolderNeed::MayBeMade);
    if (target.isEmpty()) return {};
    const char* prefix = nullptr;
    const Criterion criterion = checkedCriterion(ctx, &prefix);
    journal::Planned p{.ready = true,
                       .folders = {material, target},
                       .settings = {{QStringLiteral("criterion"), QString::fromUtf8(prefix)}}};
    journal::PlannedNames names;

    ctx.log.append(QStringLiteral("正在读取素材目录：") + native(material));
    // The symbol clean comes first; the files it renames are then sorted under their new names.
    p.plan = symbols::planClean(material, ctx.log, names, &ctx.stop);
    QHash<QString, QString> renamed;
    for (const journal::Action& a : std::as_const(p.plan))
        if (a.hasStep) renamed.insert(a.step.path, a.step.other);
    if (!renamed.isEmpty())
        p.plan.prepend(journal::summaryNote(QStringLiteral("其中%1个是删除文件名中特殊符号的改名").arg(renamed.size())));
    if (ctx.stopped()) return {};
    const QStringList list = files::listMaterial(ctx, material, QStringLiteral("*.mp4|*.bmp|*.*g"), true);
    const qsizetype total = list.size();
    ctx.log.append(QStringLiteral("从素材目录读取到：%1个素材，正在读取素材详细信息").arg(total));
    if (total == 0) {
        ctx.log.append(
            QStringLiteral("无法读取素材，如果素材目录中有素材但是读取不到，一般都是文件夹名称含有无法识别的特殊"
                           "符号，或者视频文件名特别长超过200字符。"));
        p.plan << journal::summaryFailure(QStringLiteral("素材目录里没有读取到视频或图片：") + native(material));
        return p;
    }
    for (qsizetype i = 0; i < total; ++i) {
        if (ctx.stopped()) return {};
        const QString& found = list[i];
        const QSize size = materialSize(found);
        const QString path = renamed.value(found, found);
        ctx.log.append(QStringLiteral("开始处理%1/%2  宽高：%3x%4    ")
                           .arg(i + 1)
                           .arg(total)
                           .arg(size.width())
                           .arg(size.height()) +
                       native(path));
        if (!matches(criterion, size)) continue;
        ctx.log.append(QString::fromUtf8(prefix) + native(path));
        // A file found inside the target folder is where it belongs already.
        if (QFileInfo(path).absolutePath() == target) {
            p.plan << journal::skipped({journal::Kind::Move, path, {}}, QStringLiteral("已在目标目录中"));
            continue;
        }
        planMoveInto(ctx, p, names, path, target);
    }
    p.plan << journal::lineOnly(QStringLiteral("所有素材处理完毕，请检查"));
    return p;
}

void carryClassify(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    removeClassifyLeftovers(ctx);
    runClassify(ctx, planned, seen);
}

void classifyJob(JobContext& ctx) {
    JobSummary summary(ctx, kClassifyTitle);
    removeClassifyLeftovers(ctx);
    runClassify(ctx, planClassify(ctx), nullptr);
}
