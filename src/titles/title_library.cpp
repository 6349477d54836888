/*
 * Multiplies a library of titles, cleans it, and plans the renaming of a folder's mp4 videos from
 * it. The jobs read the form's boxes, pass plain text to functions that do not know the form, and
 * write the result back. The library a fission started from is kept behind a mutex, so a later job
 * can restore it. Renaming has two halves: planning picks a title for each video and records steps
 * and messages without moving a file, and carrying out hands that plan to the journal.
 */
#include "titles/title_library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <mutex>

#include "files/files.h"
#include "files/material.h"
#include "journal/plan.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobsummary.h"
#include "shell/runlog.h"
#include "textkit/regex.h"
#include "textkit/text.h"

using namespace titles;

namespace {
// A library that would grow past this many lines or UTF-8 bytes is refused rather than filling the memory.
constexpr qint64 kMaxFissionLines = 1000000;
constexpr qint64 kMaxFissionBytes = 64 * 1024 * 1024;

std::mutex backupMutex;
QString backup;  // guarded by backupMutex; lives for the program run, not the window

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

QString trimBlanks(const QString& s) {
    qsizetype from = 0, to = s.size();
    while (from < to && isBlank(s.at(from))) ++from;
    while (to > from && isBlank(s.at(to - 1))) --to;
    return s.mid(from, to - from);
}

// Removes every match of the pattern where it stands: one pass, so a short match never cuts into a
// longer one elsewhere, and the work stays linear in the text.
QString removeMatches(const QString& text, const QString& pattern) {
    textkit::RegexHelper re;
    if (!re.create(pattern, text, false, false, true, true) || re.matchCount() == 0) return text;
    return re.replace(QString());
}

// cleanTitles passes the whole library, not one title, so the trims act on its two ends while the
// bracket and suffix patterns act wherever they match. With the single title "1.汽车评测_369", the
// leading pattern cuts the two characters "1.", the next one "_369", and "汽车评测" is left.
QString removeNumbering(QString t) {
    t = trimBlanks(removeMatches(t, QStringLiteral("\\（(\\d+)\\）")));
    t = trimBlanks(removeMatches(t, QStringLiteral("\\((\\d+)\\)")));
    textkit::RegexHelper leading;
    if (leading.create(QStringLiteral("^(\\d+\\.).*"), t, false, false, true, true) && leading.matchCount() > 0)
        t = t.mid(leading.groupText(1, 1).size());
    t = trimBlanks(t);
    // Matches anywhere, so "2024-05-01" becomes "2024". It has to come before the long-run pattern
    // below, which would take only the digits of "_12345678" and leave the underscore.
    t = removeMatches(t, QStringLiteral("_\\d+|-\\d+"));
    if (t.endsWith(u'-')) t.remove(u'-');
    if (t.endsWith(u'_')) t.remove(u'_');
    t = trimBlanks(t);
    return removeMatches(t, QStringLiteral("[a-zA-Z0-9]{8,}"));
}

// Why a title cannot become a video's name at target; empty when the title is not the cause.
QString titleFailure(const QString& target, const journal::PlannedNames& names) {
    const QString name = QFileInfo(target).fileName();
    // Asked first because the planner repeats this question to tell a taken name from a bad one;
    // with another check ahead, message and code could disagree.
    if (names.taken(target)) return QStringLiteral("，文件名已被占用");
    bool control = false;
    for (const QChar c : name) control = control || c.unicode() < 0x20;
    if (control || files::hasInvalidNameChar(name) || name.startsWith(u'.')) return QStringLiteral("，不能用作文件名");
    // The limit counts encoded bytes, not characters. In UTF-8 a common Chinese character takes 3
    // bytes and ".mp4" takes 4, so 83 such characters give 253 and pass, while 84 give 256 and
    // fail.
    if (QFile::encodeName(name).size() > 255) return QStringLiteral("，文件名太长");
    // Names a Windows computer or a phone cannot take, or that hide what they are.
    if (const QString problem = files::fileNameProblem(name); !problem.isEmpty())
        return QStringLiteral("，不能用作文件名（") + problem + QStringLiteral("）");
    return {};
}


// The UTF-8 size of the library a fission writes, counted without building it.
qint64 fissionBytes(const QStringList& titles, FissionMode mode, const QStringList& keywords, qint64 count,
                    const QString& separator) {
    const auto bytes = [](const QString& s) { return qint64(s.toUtf8().size()); };
    qint64 titleBytes = 0, keywordBytes = 0;
    for (const QString& t : titles) titleBytes += bytes(t);
    for (const QString& k : keywords) keywordBytes += bytes(k);
    // Example: titles "ab" and "c", numbers 1 to 3 and a comma as separator give 9 title bytes + 6
    // digits + 6 commas + 5 line breaks = 26 bytes.
    const qint64 perTitle = mode == FissionMode::Number ? count : keywords.size();
    const qint64 lines = qint64(titles.size()) * perTitle;
    if (lines == 0) return 0;
    qint64 additions = 0;  // the bytes of what is added to one title, over all its lines
    if (mode == FissionMode::Number) {
        // Steps through the numbers by digit count. For count 12, the 9 numbers from 1 to 9 add 9
        // bytes and the 3 from 10 to 12 add 6, 15 in all.
        for (qint64 from = 1, digits = 1; from <= count; from *= 10, ++digits)
            additions += (std::min(count, from * 10 - 1) - from + 1) * digits;
    } else {
        additions = keywordBytes;
    }
    // Each line: the title, the separator and its addition; a line break between lines.
    return perTitle * titleBytes + qint64(titles.size()) * additions + lines * bytes(separator) + lines - 1;
}
}  // namespace

// Lines are grouped by title; no keywords, or a count of 0, gives an empty list. fissionBytes
// predicts the size of exactly this layout, so a change to what a line holds must be made in both.
QStringList fissionLines(const QStringList& titles, FissionMode mode, const QStringList& keywords, int count,
                         const QString& separator) {
    QStringList out;
    for (const QString& title : titles) {
        switch (mode) {
            case FissionMode::Number:
                for (int j = 1; j <= count; ++j) out << title + separator + QString::number(j);
                break;
            case FissionMode::Prefix:
                for (const QString& k : keywords) out << k + separator + title;
                break;
            case FissionMode::Suffix:
                for (const QString& k : keywords) out << title + separator + k;
                break;
        }
    }
    return out;
}

QString cleanTitles(const QString& library, const CleanOptions& options) {
    QString t = library;
    // A mention ends at a blank, "#" or another "@", so "@ann#mv" loses only "@ann" here and "#mv"
    // is left to the topic step.
    if (options.mentions) t = removeMatches(t, QStringLiteral("@[^#@\\s]{1,}"));
    if (options.topics) t = removeMatches(t, QStringLiteral("#[^#@\\s]{1,}"));
    if (options.numbering) t = removeNumbering(t);
    if (options.listed) {
        // Each text is removed from what the one before it left, so order counts: "ab" then "abc"
        // turns "xabc" into "xc", the reverse order into "x". Blanks in a line are part of the
        // text looked for.
        for (QString line : options.listedTexts.split(u'\n')) {
            if (line.endsWith(u'\r')) line.chop(1);
            if (!line.isEmpty()) t.remove(line);
        }
    }
    return t;
}

QString titleFileName(const QString& title) {
    using textkit::ReplacePair;
    // The nine pairs need two calls because MultiReplace applies at most five. "a/b:c?" becomes
    // "ab:c?.mp4" here and "ab：c？.mp4" after the second call. Different titles can end as one
    // name, as "a/b" and "ab" do, so the planner has to check the result.
    const QString first =
        textkit::MultiReplace(title + QStringLiteral(".mp4"), {ReplacePair{QStringLiteral("/"), {}},
                                                            {QStringLiteral("\\"), QStringLiteral("、")},
                                                            {QStringLiteral("<"), QStringLiteral("《")},
                                                            {QStringLiteral(">"), QStringLiteral("》")}});
    return textkit::MultiReplace(first, {ReplacePair{QStringLiteral(":"), QStringLiteral("：")},
                                      {QStringLiteral("*"), {}},
                                      {QStringLiteral("|"), QStringLiteral("-")},
                                      {QStringLiteral("?"), QStringLiteral("？")},
                                      {QStringLiteral("\""), QStringLiteral("＂")}});
}

QString titleBackup() {
    std::lock_guard lock(backupMutex);
    return backup;
}

void forgetTitleBackup() {
    std::lock_guard lock(backupMutex);
    backup.clear();
}

// The backup is stored before the limits are checked, so a refused or stopped run also leaves its
// text there. The boxes are read before the wait and the library box is written only after it, so
// a stop changes nothing and a finished run replaces whatever the box holds by then.
void fissionJob(JobContext& ctx) {
    const QString library = ctx.form.text(kLibraryBox);
    {
        std::lock_guard lock(backupMutex);
        backup = library;
    }
    // Usable again at once: a second fission may start while this one waits.
    ctx.form.setEnabled(kFissionButton, true);

    // Prefix is what remains when neither of the other two is checked, so its own radio button is
    // not read.
    const FissionMode mode = ctx.form.checked(kNumberRadio)   ? FissionMode::Number
                             : ctx.form.checked(kSuffixRadio) ? FissionMode::Suffix
                                                              : FissionMode::Prefix;
    const QStringList titles = textkit::splitTrimmedLines(library);
    const QStringList keywords = textkit::splitTrimmedLines(ctx.form.text(kKeywordBox));
    const int count = textkit::leadingNumber(ctx.form.text(kCountBox));
    // 64-bit because the product can pass the int range: 50,000 titles with 100,000 numbers each
    // are 5,000,000,000 lines.
    const qint64 perTitle = mode == FissionMode::Number ? count : keywords.size();
    const QString separator = ctx.form.text(kSeparatorBox);
    if (qint64(titles.size()) * perTitle > kMaxFissionLines) {
        ctx.refuse(QStringLiteral("裂变后的标题超过") + QString::number(kMaxFissionLines) +
                   QStringLiteral("行，请减少标题、关键词或数字序号数量，标题库未改变"));
        return;
    }
    if (fissionBytes(titles, mode, keywords, count, separator) > kMaxFissionBytes) {
        ctx.refuse(QStringLiteral("裂变后的标题库超过") + QString::number(kMaxFissionBytes / (1024 * 1024)) +
                   QStringLiteral("MB，请减少或缩短标题、关键词，标题库未改变"));
        return;
    }
    const QStringList lines = fissionLines(titles, mode, keywords, count, separator);
    if (!ctx.wait(1000)) {
        ctx.endWith(QStringLiteral("标题裂变已停止：标题库未改变"), JobOutcome::Stopped);
        return;
    }
    ctx.form.setText(kLibraryBox, lines.join(u'\n'));
    QString line = QStringLiteral("标题裂变完成：%1个标题裂变为%2个").arg(titles.size()).arg(lines.size());
    // Nothing to add each title to empties the library; the button beside brings it back.
    if (lines.isEmpty() && !titles.isEmpty()) line += QStringLiteral("（可点击“恢复原标题库”找回）");
    ctx.endWith(line, JobOutcome::Finished);
}

void restoreTitlesJob(JobContext& ctx) {
    // The backup stays after a restore, so it can be restored again. A fission of an empty box
    // stores an empty text, which is refused here like no backup.
    const QString saved = titleBackup();
    if (saved.isEmpty()) {
        ctx.refuse(QStringLiteral("本次运行还没有裂变过标题库，没有可恢复的内容"));
        return;
    }
    ctx.form.setText(kLibraryBox, saved);
    ctx.endWith(QStringLiteral("已恢复裂变前的标题库：%1个标题").arg(textkit::splitTrimmedLines(saved).size()),
                JobOutcome::Finished);
}

void cleanTitlesJob(JobContext& ctx) {
    CleanOptions o;
    o.mentions = ctx.form.checked(kMentionsCheck);
    o.topics = ctx.form.checked(kTopicsCheck);
    o.numbering = ctx.form.checked(kNumberingCheck);
    o.listed = ctx.form.checked(kListedCheck);
    o.listedTexts = ctx.form.text(kListedBox);
    const QString library = ctx.form.text(kLibraryBox);
    const QString cleaned = cleanTitles(library, o);
    ctx.form.setText(kResultBox, cleaned);
    int changed = 0;
    const QStringList before = library.split(u'\n'), after = cleaned.split(u'\n');
    // Lines are compared by position. value() gives an empty string past the end of the list, so a
    // line missing afterwards counts as changed unless it was empty before.
    for (qsizetype i = 0; i < before.size(); ++i)
        if (before[i] != after.value(i)) ++changed;
    ctx.endWith(QStringLiteral("删除完成：%1行中改动了%2行，结果在下方的结果框").arg(before.size()).arg(changed),
                JobOutcome::Finished);
}

journal::Planned planRenameFromTitles(JobContext& ctx) {
    // Without a folder the returned plan does not have ready set; a stop in the loop below returns
    // the same and drops the steps planned so far.
    const QString folder = files::materialFolder(ctx, kVideoFolderBox);
    if (folder.isEmpty()) return {};
    ctx.log.append(QStringLiteral("开始使用标题库对视频进行改名"));
    const QStringList videos = files::listMaterial(ctx, folder, QStringLiteral("*.mp4"), false);
    ctx.log.append(QStringLiteral("检测到视频素材数量：") + QString::number(videos.size()));
    const QStringList titles = textkit::splitTrimmedLines(ctx.form.text(kLibraryBox));
    ctx.log.append(QStringLiteral("检测到标题库数量：") + QString::number(titles.size()));
    journal::Planned p{.ready = true, .folders = {folder}, .settings = {{QStringLiteral("titles"), int(titles.size())}}};
    if (videos.isEmpty())
        p.plan << journal::summaryFailure(QStringLiteral("视频素材目录里没有 mp4 视频：") + QDir::toNativeSeparators(folder));
    else if (titles.isEmpty())
        p.plan << journal::summaryFailure(QStringLiteral("标题库是空的，请先在标题库里一行填写一个标题"));
    journal::PlannedNames names;
    // Index of the next unused title, shared by all videos and never moved back. With videos A and
    // B and titles "x", "x", "y", A takes the first "x", B finds that name taken, and B gets "y".
    qsizetype next = 0;
    for (qsizetype i = 1; i <= videos.size(); ++i) {
        if (ctx.stopped()) return {};
        if (next >= titles.size()) {
            p.plan << journal::lineOnly(QStringLiteral("标题库已用完"));
            // The videos left keep their names; a preview lists them with the reason.
            for (qsizetype rest = i - 1; rest < videos.size(); ++rest) {
                p.plan << journal::skipped({journal::Kind::Move, videos[rest], {}}, QStringLiteral("标题库已用完"));
                p.plan.last().what = QStringLiteral("改名");
            }
            break;
        }
        const QString& video = videos[i - 1];
        const QString shown = QStringLiteral("第") + QString::number(i);
        // A title that cannot name this video is reported and dropped; the video gets the next one. A video
        // that is gone ends its turn and spends no title.
        for (; next < titles.size(); ++next) {
            const QString name = titleFileName(titles[next]);
            const QString failed = shown + QStringLiteral("个视频改名失败：") + name;
            const QString target = QFileInfo(video).absolutePath() + u'/' + name;
            // Here taken is the wanted answer, as it asks about the video's own path. The break
            // leaves next where it is, so the title is still there for the following video.
            if (!names.taken(video)) {
                p.plan << journal::skipped({journal::Kind::Move, video, target}, journal::kFileGone,
                                           failed + QStringLiteral("，视频已不在"));
                p.plan.last().leftAs = journal::Action::LeftAs::Failed;
                break;
            }
            const QString why = titleFailure(target, names);
            if (!why.isEmpty()) {
                p.plan << journal::skipped({journal::Kind::Move, video, target},
                                           names.taken(target) ? journal::kNameTaken : journal::kBadName, failed + why);
                p.plan.last().leftAs = journal::Action::LeftAs::Uncounted;  // the video takes the next title
                continue;
            }
            names.move(video, target);
            journal::Action a;
            a.step = {journal::Kind::Move, video, target};
            a.doneLine = shown + QStringLiteral("个视频改名为：") + name;
            // Captures the text by value because it is called when the plan is carried out, after
            // this loop's strings are gone.
            a.failLine = [failed](const QString& reason) {
                return failed + QStringLiteral("，视频无法改名（") + reason + QStringLiteral("）");
            };
            p.plan << a;
            // The break skips the loop's own increment, so the used title has to be stepped over
            // here; otherwise the next video would try it again.
            ++next;
            break;
        }
    }
    p.plan << journal::lineOnly(QStringLiteral("改名完毕"));
    return p;
}

namespace {
JobSummary& titleRenameSummary(JobContext& ctx, std::optional<JobSummary>& own) {
    JobSummary& summary = JobSummary::of(ctx, own, QStringLiteral("标题库改名"));
    summary.words(QStringLiteral("成功"), QStringLiteral("失败"), QStringLiteral("因标题不够未改名"));
    return summary;
}
}  // namespace

// Serves both the job and the preview, so it sets up the summary itself instead of relying on
// renameFromTitlesJob to have done it.
void carryRenameFromTitles(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen) {
    std::optional<JobSummary> own;
    titleRenameSummary(ctx, own);
    journal::execute(ctx, QStringLiteral("title-rename"), planned, 0, seen);
}

// The summary is made before planning, which may say why the run can do nothing.
void renameFromTitlesJob(JobContext& ctx) {
    std::optional<JobSummary> own;
    titleRenameSummary(ctx, own);
    carryRenameFromTitles(ctx, planRenameFromTitles(ctx));
}
