// A plan as its preview lists it, and a run of exactly its steps that takes each only while its file
// and its target are still what the preview saw.
#include "journal/preview.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "journal/plan.h"
#include "journal/reader.h"
#include "journal/undo.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobsummary.h"
#include "support/fixtures.h"
#include "support/log_lines.h"

namespace {
using journal::Action;
using journal::Kind;
using journal::Step;

class PreviewRun : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(data.isValid());
        app.dataRoot = data.path();
    }
    QString at(const QString& rel) const { return tmp.path() + u'/' + rel; }
    Action move(const QString& from, const QString& to) const { return Action{.step = {Kind::Move, at(from), at(to)}}; }
    bool run(const journal::Plan& plan, const journal::Sighting* seen) {
        JobContext ctx{form, log, stop, app};
        return journal::execute(ctx, QStringLiteral("test"), {tmp.path()}, {}, plan, 0, seen);
    }
    QString native(const QString& rel) const { return QDir::toNativeSeparators(at(rel)); }

    QTemporaryDir tmp, data;
    Form form{ControlTable{}};
    fx::LogLines log;
    StopToken stop;
    AppContext app;
};

void setModified(const QString& path, const QDateTime& when) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

TEST_F(PreviewRun, AStepWhoseFileOrTargetChangedSinceThePreviewIsSkippedWithALine) {
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    const struct Case {
        const char* what;
        std::function<void(const QString& from, const QString& to)> change;  // after the preview
        const char* line;  // the line that says why it stays, before its path; nullptr: the step is taken
        const char* path;  // "from" or "to": the path the line names
    } cases[] = {
        {"as it was", [](const QString&, const QString&) {}, nullptr, nullptr},
        {"written again", [](const QString& from, const QString&) { fx::writeFile(from, "longer than before"); },
         "预览后文件有改动，跳过：", "from"},
        {"touched", [&](const QString& from, const QString&) { setModified(from, hourAgo.addSecs(60)); },
         "预览后文件有改动，跳过：", "from"},
        // Another file under the name, alike in size and time: not the file the preview listed.
        {"replaced",
         [&](const QString& from, const QString&) {
             const QString other = from + QStringLiteral(".new");
             fx::writeFile(other, "0123456789");
             setModified(other, hourAgo);
             QFile::remove(from);
             QFile::rename(other, from);
         },
         "预览后文件有改动，跳过：", "from"},
        {"gone", [](const QString& from, const QString&) { QFile::remove(from); }, "预览后文件已不在，跳过：", "from"},
        {"target taken", [](const QString&, const QString& to) { fx::writeFile(to, "someone else's"); },
         "预览后目标已被占用，跳过：", "to"},
        {"target made a folder", [](const QString&, const QString& to) { QDir().mkpath(to); },
         "预览后目标已被占用，跳过：", "to"},
    };
    journal::Plan plan;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const QString from = QStringLiteral("f%1.mp4").arg(i);
        fx::writeFile(at(from), "0123456789");
        setModified(at(from), hourAgo);
        plan << move(from, QStringLiteral("out/t%1.mp4").arg(i));
        plan.last().makeFolder = true;
    }
    const journal::Sighting seen = journal::Sighting::of(plan);
    for (int i = 0; i < int(std::size(cases)); ++i) cases[i].change(plan[i].step.path, plan[i].step.other);
    QHash<QString, QByteArray> before;
    for (const QString& rel : fx::tree(tmp.path())) before.insert(rel, fx::readFile(at(rel)));

    EXPECT_TRUE(run(plan, &seen));

    int skipped = 0;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const Step& s = plan[i].step;
        if (!c.line) {
            EXPECT_FALSE(fx::exists(s.path));
            EXPECT_EQ(fx::readFile(s.other), "0123456789");
            continue;
        }
        ++skipped;
        const QString named = QDir::toNativeSeparators(QString::fromUtf8(c.path) == u"to" ? s.other : s.path);
        EXPECT_TRUE(log.lines.contains(QString::fromUtf8(c.line) + named)) << log.lines.join(u'\n');
        // Nothing the step names was touched: what is there now is what the change left.
        for (const QString& p : {s.path, s.other}) {
            const QString rel = QDir(tmp.path()).relativeFilePath(p);
            if (before.contains(rel)) EXPECT_EQ(fx::readFile(p), before.value(rel)) << rel;
        }
    }
    EXPECT_EQ(log.lines.last(), journal::recheckedLine(skipped));

    // The journal holds the skipped steps as never taken: undo brings back only the one that was.
    const journal::RunInfo runInfo = journal::lastUndoable(journal::journalFolder(app));
    const journal::Contents contents = journal::read(runInfo.path);
    int failed = 0;
    for (int i = 0; i < contents.steps.size(); ++i)
        if (contents.steps[i].kind == Kind::Move && contents.failed.contains(i)) ++failed;
    EXPECT_EQ(failed, skipped);
    log.lines.clear();
    EXPECT_TRUE(journal::undo(runInfo, log, stop));
    EXPECT_EQ(fx::readFile(at("f0.mp4")), "0123456789");
    EXPECT_TRUE(log.lines.last().startsWith(QStringLiteral("撤销完成：恢复1个，失败0个"))) << log.lines.join(u'\n');
}

TEST_F(PreviewRun, FilesAreKnownUnderTheNamesTheEarlierStepsOfThePlanGiveThem) {
    // a -> b, then b -> c, and x -> a into the name a left: each source exists only once the step
    // before it was taken, and is still the file the preview saw.
    fx::writeFile(at("a"), "A");
    fx::writeFile(at("x"), "X");
    const journal::Plan plan{move("a", "b"), move("b", "c"), move("x", "a")};
    const journal::Sighting seen = journal::Sighting::of(plan);
    EXPECT_TRUE(run(plan, &seen));
    EXPECT_EQ(fx::readFile(at("c")), "A");
    EXPECT_EQ(fx::readFile(at("a")), "X");
    EXPECT_FALSE(fx::exists(at("b")));
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n');

    // When the first step is skipped, the second finds no file where the plan expected one.
    log.lines.clear();
    fx::writeFile(at("p"), "P");
    const journal::Plan chain{move("p", "q"), move("q", "r")};
    const journal::Sighting chainSeen = journal::Sighting::of(chain);
    fx::writeFile(at("q"), "in the way");
    EXPECT_TRUE(run(chain, &chainSeen));
    EXPECT_EQ(fx::readFile(at("p")), "P");
    EXPECT_EQ(fx::readFile(at("q")), "in the way");
    EXPECT_FALSE(fx::exists(at("r")));
    EXPECT_EQ(log.lines,
              QStringList({QStringLiteral("预览后目标已被占用，跳过：") + native("q"),
                           QStringLiteral("预览后文件有改动，跳过：") + native("q"), journal::recheckedLine(2)}));
}

TEST_F(PreviewRun, TheRowsAreTheDryRunStepsWithTheItemsLeftAndWhy) {
    fx::writeFile(at("a.mp4"));
    fx::writeFile(at("b.mp4"));
    fx::writeFile(at("c.mp4"));
    journal::Plan plan;
    plan << journal::lineOnly(QStringLiteral("开始"));
    plan << move("a.mp4", "sub/a.mp4");
    plan.last().makeFolder = true;
    plan << journal::skipped({Kind::Move, at("b.mp4"), at("c.mp4")}, journal::kNameTaken);
    plan << move("c.mp4", "d.mp4");
    plan << Action{.step = {Kind::Trash, at("c.mp4"), {}},
                   .hasStep = false,
                   .what = QStringLiteral("转码"),
                   .shownTo = at("out/c.mp4")};
    const struct Row {
        const char* what;
        QString from, to;
        QString status;
    } expected[] = {
        {"新建文件夹", at("sub"), {}, {}},
        {"移动", at("a.mp4"), at("sub/a.mp4"), {}},
        {"改名", at("b.mp4"), at("c.mp4"), journal::kNameTaken},
        {"改名", at("c.mp4"), at("d.mp4"), {}},
        {"转码", at("c.mp4"), at("out/c.mp4"), {}},
    };
    const QList<PreviewRow> rows = journal::previewRows(plan, {tmp.path()});
    ASSERT_EQ(rows.size(), qsizetype(std::size(expected)));
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].what, QString::fromUtf8(expected[i].what));
        EXPECT_EQ(rows[i].from, expected[i].from);
        EXPECT_EQ(rows[i].to, expected[i].to);
        EXPECT_EQ(rows[i].status, expected[i].status);
    }
    // The dry run prints exactly the steps among them: the rows that will be taken, but the item the
    // job's own run carries out.
    EXPECT_EQ(journal::dryRunLines(plan, {tmp.path()}),
              QStringList({QStringLiteral("mkdir\t") + at("sub"),
                           QStringLiteral("move\t") + at("a.mp4") + u'\t' + at("sub/a.mp4"),
                           QStringLiteral("move\t") + at("c.mp4") + u'\t' + at("d.mp4")}));
}

TEST_F(PreviewRun, APreviewRunsExactlyItsPlanAndNotAPlanMadeAgain) {
    fx::writeFile(at("1.a.mp4"), "one");
    int planned = 0;
    const auto plan = [&] {
        ++planned;
        journal::Planned p{.ready = true, .folders = {tmp.path()}};
        for (const QString& rel : fx::tree(tmp.path())) p.plan << move(rel, QStringLiteral("renamed-") + rel);
        return p;
    };
    JobContext ctx{form, log, stop, app};
    const StepsPreview preview = journal::previewOf(ctx, plan(), journal::journalled(QStringLiteral("test")));
    ASSERT_TRUE(preview.ready);
    ASSERT_EQ(preview.rows.size(), 1);
    // A file that came after the preview is not among its steps.
    fx::writeFile(at("2.b.mp4"), "two");
    preview.run(ctx);
    EXPECT_EQ(planned, 1);
    EXPECT_EQ(fx::tree(tmp.path()), QStringList({QStringLiteral("2.b.mp4"), QStringLiteral("renamed-1.a.mp4")}));

    // A planning that refused, or that a stop ended, has nothing to run.
    ctx.refused = true;
    EXPECT_FALSE(journal::previewOf(ctx, plan(), journal::journalled(QStringLiteral("test"))).ready);
    ctx.refused = false;
    stop.requestStop();
    const StepsPreview stopped = journal::previewOf(ctx, plan(), journal::journalled(QStringLiteral("test")));
    EXPECT_FALSE(stopped.ready);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.run);
}
}  // namespace

namespace {
// How a plan's steps and the items it leaves count into the run's last line, also in a run from the
// preview, and what planning put in the plan for that line.
TEST_F(PreviewRun, APlanCountsIntoTheRunsSummary) {
    for (const char* name : {"a", "b", "c", "left", "failed", "other"}) fx::writeFile(at(QString::fromUtf8(name)), "x");
    journal::Plan plan{move("a", "A"), move("b", "B"), move("gone", "G")};
    plan << journal::skipped({Kind::Move, at("left"), at("a")}, journal::kNameTaken);
    plan << journal::skipped({Kind::Move, at("failed"), at("b")}, journal::kNameTaken, QStringLiteral("移动失败：failed"));
    plan.last().leftAs = Action::LeftAs::Failed;
    plan << journal::skipped({Kind::Move, at("other"), at("x")}, journal::kBadName);
    plan.last().leftAs = Action::LeftAs::Uncounted;  // the item takes another name later in the plan
    plan << journal::summaryNote(QStringLiteral("备注"));
    plan << move("c", "C");

    {
        JobContext ctx{form, log, stop, app};
        JobSummary summary(ctx, QStringLiteral("测试"));
        journal::execute(ctx, QStringLiteral("test"), {tmp.path()}, {}, plan);
    }
    EXPECT_EQ(log.lines.last(), QStringLiteral("测试完成：成功3个，失败2个，跳过1个（备注）")) << log.lines.join(u'\n').toStdString();

    // The same plan from a preview, after one of its files changed: that step is skipped too.
    for (const char* name : {"a", "b", "c"}) QFile::rename(at(QString::fromUtf8(name).toUpper()), at(QString::fromUtf8(name)));
    const journal::Sighting seen = journal::Sighting::of(plan);
    fx::writeFile(at("b"), "changed since");
    log.lines.clear();
    {
        JobContext ctx{form, log, stop, app};
        JobSummary summary(ctx, QStringLiteral("测试"));
        journal::execute(ctx, QStringLiteral("test"), {tmp.path()}, {}, plan, 0, &seen);
    }
    EXPECT_EQ(log.lines.last(), QStringLiteral("测试完成：成功2个，失败2个，跳过2个（备注）")) << log.lines.join(u'\n').toStdString();

    // What planning found that leaves the run nothing to do.
    log.lines.clear();
    {
        JobContext ctx{form, log, stop, app};
        JobSummary summary(ctx, QStringLiteral("测试"));
        journal::execute(ctx, QStringLiteral("test"), {tmp.path()}, {},
                         {journal::summaryFailure(QStringLiteral("目录里没有文件"))});
    }
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("测试失败：目录里没有文件")});
}
}  // namespace
