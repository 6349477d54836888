// The 预览 of the quick tools that move, rename, replace or delete files: the dialog lists the planned
// steps with their statuses and counts, planning runs on a worker that can be stopped, and 按预览执行
// carries out exactly the listed steps, each checked again as it is taken.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QTreeView>
#include <atomic>

#include "images/watermark.h"
#include "journal/plan.h"
#include "journal/reader.h"
#include "materials/name_tools.h"
#include "materials/sorting.h"
#include "shell/jobregistry.h"
#include "shell/windows.h"
#include "similar/similar.h"
#include "support/fixtures.h"
#include "support/widgets.h"
#include "titles/title_library.h"
#include "toolbox/toolbox.h"
#include "ui/previewdialog.h"
#include "ui/quickwindow_fixture.h"
#include "video/video_tools.h"

namespace {
using fx::eventually;

// A row the dialog lists: what, from and to under tmp ("" for none), its status ("" for 将执行), and
// the kind of step the journal then holds for it (nullptr: none, the row is left).
struct Row {
    const char* what;
    const char* from;
    const char* to;
    QString status;
    const char* kind;
};

class PreviewTest : public QuickWindowFixture {
   protected:
    void SetUp() override {
        QuickWindowFixture::SetUp();
        // What the crop sets aside goes to a trash of the test's own.
        homeVar = std::make_unique<fx::EnvVar>("HOME", tmp.path() + QStringLiteral("/home"));
        dataVar = std::make_unique<fx::EnvVar>("XDG_DATA_HOME", tmp.path() + QStringLiteral("/home/.local/share"));
        QDir().mkpath(tmp.path() + QStringLiteral("/home/.local/share"));
    }
    QString at(const QString& rel) const {
        return rel.isEmpty() ? QString() : tmp.path() + QStringLiteral("/w/") + rel;
    }
    QString at(const char* rel) const { return at(QString::fromUtf8(rel)); }

    // Clicks the preview button and waits for the dialog to show what planning found.
    PreviewDialog* preview(QuickWindow& w, const QString& button) {
        find<QPushButton>(w, button)->click();
        PreviewDialog* dialog = nullptr;
        eventually([&] {
            dialog = w.findChild<PreviewDialog*>();
            return dialog && dialog->preview();
        });
        return dialog && dialog->preview() ? dialog : nullptr;
    }
    // Starts the listed steps and waits for the job to end.
    void runFrom(QuickWindow& w, PreviewDialog* dialog, const QString& startButton) {
        QPointer<PreviewDialog> open = dialog;
        dialog->findChild<QPushButton*>(PreviewDialog::kRunButton)->click();
        ASSERT_TRUE(eventually([&] { return !open && !w.job(startButton)->running(); })) << log->boxText();
    }
    QList<journal::Step> lastRunSteps(const char* job) const {
        const QList<journal::RunInfo> runs = journal::listRuns(journal::journalFolder(app));
        if (runs.isEmpty() || runs.first().job != QString::fromUtf8(job)) return {};
        const journal::Contents c = journal::read(runs.first().path);
        QList<journal::Step> taken;
        for (int i = 0; i < c.steps.size(); ++i)
            if (!c.failed.contains(i)) taken << c.steps[i];
        return taken;
    }
    void setValues(Form& form, const QList<std::pair<QString, const char*>>& values) {
        for (const auto& [control, value] : values) {
            const QString v = QString::fromUtf8(value);
            if (form.kind(control) == ControlKind::Radio || form.kind(control) == ControlKind::Check)
                form.setChecked(control, v == u"1");
            else
                form.setText(control, v.startsWith(u'@')
                                          ? at(v.mid(1))
                                          : QString(v).replace(QStringLiteral("\\n"), QStringLiteral("\n")));
        }
    }

    std::unique_ptr<fx::EnvVar> homeVar, dataVar;
};

QByteArray picture(const char* format, int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format);
    return bytes;
}

TEST_F(PreviewTest, TheListIsWhatTheDryRunPrintsAndWhatTheRunTakes) {
    using namespace nametools;
    const QString taken = journal::kNameTaken, bad = journal::kBadName;
    const struct Case {
        const char* job;
        QString previewButton;
        QList<const char*> files;  // under tmp/w; "name/" makes a folder
        QList<std::pair<QString, const char*>> set;
        QList<Row> rows;
    } cases[] = {
        {"strip-leading",
         kLeadingPreviewButton,
         {"m/1.a.mp4", "m/2.b.mp4", "m/3..mp4", "m/b.mp4", "m/c.mp4"},
         {{kFolderBox, "@m"}, {kLeadingSeparatorBox, "."}},
         {{"改名", "m/1.a.mp4", "m/a.mp4", {}, "move"},
          {"改名", "m/2.b.mp4", "m/b.mp4", taken, nullptr},
          {"改名", "m/3..mp4", "m/.mp4", bad, nullptr}}},
        {"strip-trailing",
         kTrailingPreviewButton,
         {"m/a_1.mp4", "m/b_2.mp4", "m/b.mp4"},
         {{kFolderBox, "@m"}, {kTrailingSeparatorBox, "_"}},
         {{"改名", "m/a_1.mp4", "m/a.mp4", {}, "move"}, {"改名", "m/b_2.mp4", "m/b.mp4", taken, nullptr}}},
        {"near-dups",
         kDuplicatesPreviewButton,
         {"m/a.mp4", "m/ab.mp4", "m/sub/ax.mp4", "m/b.jpg"},
         {{kFolderBox, "@m"}},
         {{"新建文件夹", "m/重复文件", "", {}, "mkdir"},
          {"移动", "m/ab.mp4", "m/重复文件/ab.mp4", {}, "move"},
          {"移动", "m/sub/ax.mp4", "m/重复文件/ax.mp4", {}, "move"}}},
        {"clean-symbols",
         kSymbolsPreviewButton,
         {"m/😀.mp4", "m/😀x.mp4", "m/😀y.mp4", "m/y.mp4"},
         {{kFolderBox, "@m"}},
         {{"改名", "m/😀.mp4", "m/.mp4", bad, nullptr},
          {"改名", "m/😀x.mp4", "m/x.mp4", {}, "move"},
          {"改名", "m/😀y.mp4", "m/y.mp4", taken, nullptr}}},
        {"split",
         sorting::kSplitPreviewButton,
         {"m/a.mp4", "m/b.mp4", "m/c.mp4", "m/d.jpg", "m/e.txt", "p/"},
         {{sorting::kSplitMaterialBox, "@m"},
          {sorting::kSplitParentBox, "@p"},
          {sorting::kSplitCountBox, "2"},
          {sorting::kSplitCreateRadio, "1"}},
         {{"新建文件夹", "p/1", "", {}, "mkdir"},
          {"移动", "m/a.mp4", "p/1/a.mp4", {}, "move"},
          {"移动", "m/b.mp4", "p/1/b.mp4", {}, "move"},
          {"新建文件夹", "p/2", "", {}, "mkdir"},
          {"移动", "m/c.mp4", "p/2/c.mp4", {}, "move"},
          {"移动", "m/d.jpg", "p/2/d.jpg", {}, "move"}}},
        {"split",
         sorting::kSplitPreviewButton,
         {"m/a.mp4", "m/b.mp4", "p/s1/a.mp4", "p/s2/"},
         {{sorting::kSplitMaterialBox, "@m"},
          {sorting::kSplitParentBox, "@p"},
          {sorting::kSplitCountBox, "1"},
          {sorting::kSplitExistingRadio, "1"}},
         {{"移动", "m/a.mp4", "p/s1/a.mp4", taken, nullptr}, {"移动", "m/b.mp4", "p/s2/b.mp4", {}, "move"}}},
        // The symbol clean comes first; the cleaned file then moves on under its new name.
        {"classify",
         sorting::kClassifyPreviewButton,
         {"m/😀e.mp4", "m/sub/z.png", "m/ok.txt"},
         {{sorting::kClassifyFolderBox, "@m"}, {sorting::kClassifyTargetBox, "@t"}, {sorting::kDamagedRadio, "1"}},
         {{"改名", "m/😀e.mp4", "m/e.mp4", {}, "move"},
          {"新建文件夹", "t", "", {}, "mkdir"},
          {"移动", "m/e.mp4", "t/e.mp4", {}, "move"},
          {"移动", "m/sub/z.png", "t/z.png", {}, "move"}}},
        // A title whose name is taken is passed to the next video; the videos past the last title stay.
        {"title-rename",
         titles::kRenamePreviewButton,
         {"v/v1.mp4", "v/v2.mp4", "v/v3.mp4", "v/好.mp4/"},
         {{titles::kVideoFolderBox, "@v"}, {titles::kLibraryBox, "a?b\\n好\\nx"}},
         {{"改名", "v/v1.mp4", "v/a？b.mp4", {}, "move"},
          {"改名", "v/v2.mp4", "v/好.mp4", taken, nullptr},
          {"改名", "v/v2.mp4", "v/x.mp4", {}, "move"},
          {"改名", "v/v3.mp4", "", QStringLiteral("标题库已用完"), nullptr}}},
        {"watermark",
         watermark::kPreviewButton,
         {"i/a.jpg", "i/sub/b.png"},
         {{watermark::kFolderBox, "@i"}, {watermark::kPreset, "1"}},
         {{"裁剪底部4%（原图放入回收站）", "i/a.jpg", "", {}, "replace"},
          {"裁剪底部4%（原图放入回收站）", "i/sub/b.png", "", {}, "replace"}}},
    };
    auto w = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        QDir(tmp.path() + QStringLiteral("/w")).removeRecursively();
        for (const char* f : c.files) {
            const QString rel = QString::fromUtf8(f);
            if (rel.endsWith(u'/'))
                QDir().mkpath(at(rel));
            else if (rel.startsWith(QStringLiteral("i/")))  // pictures; every other file is empty
                fx::writeFile(at(rel), picture(rel.endsWith(QStringLiteral(".jpg")) ? "JPEG" : "PNG", 40, 100));
            else
                fx::writeFile(at(rel));
        }
        setValues(w->form(), c.set);
        const QStringList before = fx::tree(tmp.path() + QStringLiteral("/w"));

        PreviewDialog* dialog = preview(*w, c.previewButton);
        ASSERT_NE(dialog, nullptr);
        const StepsPreview& shown = *dialog->preview();
        ASSERT_TRUE(shown.ready) << shown.lines.join(u'\n');
        EXPECT_EQ(fx::tree(tmp.path() + QStringLiteral("/w")), before);  // planning touched nothing
        ASSERT_EQ(dialog->model().rowCount(), c.rows.size());
        QStringList expectedSteps;
        for (int i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(i);
            const Row& r = c.rows[i];
            const PreviewRow& got = dialog->model().rowAt(i);
            EXPECT_EQ(got.what, QString::fromUtf8(r.what));
            EXPECT_EQ(got.from, at(r.from));
            EXPECT_EQ(got.to, at(r.to));
            EXPECT_EQ(got.status, r.status);
            const QModelIndex status = dialog->model().index(i, PreviewModel::StatusColumn);
            EXPECT_EQ(status.data().toString(), r.status.isEmpty() ? kWillRun : r.status);
            if (r.kind)
                expectedSteps << QString::fromUtf8(r.kind) + u'\t' + at(r.from) +
                                     (QByteArray(r.kind) == "move" ? u'\t' + at(r.to) : QString());
        }
        EXPECT_EQ(dialog->findChild<QLabel*>(PreviewDialog::kCounts)->text(), shown.countsLine());

        // The dry run of the same values prints the steps of the list, and the run takes exactly those.
        const JobSpec* spec = jobRegistry().find(QString::fromUtf8(c.job));
        StopToken stop;
        JobContext dry{w->form(), *log, stop, app, spec->button};
        EXPECT_EQ(spec->dryRun(dry), expectedSteps);
        runFrom(*w, dialog, spec->button);
        QStringList taken;
        for (const journal::Step& s : lastRunSteps(c.job))
            taken << journal::kindName(s.kind) + u'\t' + s.path +
                         (s.kind == journal::Kind::Move ? u'\t' + s.other : QString());
        // The crop works on several pictures at once: its steps are journalled as each is done.
        if (QByteArray(c.job) == "watermark") {
            taken.sort();
            expectedSteps.sort();
        }
        EXPECT_EQ(taken, expectedSteps) << log->boxText();
        // Each file where its last move put it, and gone from where it was.
        QSet<QString> froms, tos;
        for (const Row& r : c.rows)
            if (r.kind && QByteArray(r.kind) == "move") {
                froms.insert(at(r.from));
                tos.insert(at(r.to));
            }
        for (const QString& to : tos) {
            if (!froms.contains(to)) {
                EXPECT_TRUE(fx::exists(to)) << to;
            }
        }
        for (const QString& from : froms) {
            if (!tos.contains(from)) {
                EXPECT_FALSE(fx::exists(from)) << from;
            }
        }
    }
    // One counts line spelt out: one rename to make, two files left and why.
    EXPECT_EQ((StepsPreview{.ready = true,
                            .rows = {{QStringLiteral("改名"), {}, {}, {}},
                                     {QStringLiteral("改名"), {}, {}, journal::kNameTaken},
                                     {QStringLiteral("改名"), {}, {}, journal::kBadName}}})
                  .countsLine(),
              QStringLiteral("将执行1个，跳过2个（名称已被占用1个，不可用的名称1个）"));
}

TEST_F(PreviewTest, AFileChangedAfterThePreviewIsCheckedAgainAndNeverOverwritten) {
    using namespace nametools;
    for (const char* f : {"m/1.a.mp4", "m/2.b.mp4", "m/3.c.mp4", "m/4.d.mp4"}) fx::writeFile(at(f), f);
    auto w = open();
    setValues(w->form(), {{kFolderBox, "@m"}});
    PreviewDialog* dialog = preview(*w, kLeadingPreviewButton);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->preview()->takenCount(), 4);

    // Between the preview and the start: one file written again, one gone, one target taken by a new
    // file, and a file that was not there at the preview at all.
    fx::writeFile(at("m/1.a.mp4"), "written again after the preview");
    QFile::remove(at("m/2.b.mp4"));
    fx::writeFile(at("m/c.mp4"), "mine");
    fx::writeFile(at("m/5.e.mp4"), "new");
    runFrom(*w, dialog, kLeadingButton);

    EXPECT_EQ(fx::tree(tmp.path() + QStringLiteral("/w/m")),
              QStringList({QStringLiteral("1.a.mp4"), QStringLiteral("3.c.mp4"), QStringLiteral("5.e.mp4"),
                           QStringLiteral("c.mp4"), QStringLiteral("d.mp4")}));
    EXPECT_EQ(fx::readFile(at("m/1.a.mp4")), "written again after the preview");
    EXPECT_EQ(fx::readFile(at("m/c.mp4")), "mine");
    EXPECT_EQ(fx::readFile(at("m/3.c.mp4")), "m/3.c.mp4");
    const QString text = log->boxText();
    for (const QString& line :
         QStringList{QStringLiteral("预览后文件有改动，跳过：") + QDir::toNativeSeparators(at("m/1.a.mp4")),
                     QStringLiteral("预览后文件已不在，跳过：") + QDir::toNativeSeparators(at("m/2.b.mp4")),
                     QStringLiteral("预览后目标已被占用，跳过：") + QDir::toNativeSeparators(at("m/c.mp4")),
                     journal::recheckedLine(3)})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text;
    EXPECT_EQ(lastRunSteps("strip-leading"),
              QList<journal::Step>({{journal::Kind::Move, at("m/4.d.mp4"), at("m/d.mp4")}}));
}

TEST_F(PreviewTest, APreviewThatCannotStartSaysWhyAndOffersNothingToRun) {
    auto w = open();
    const int lines = log->counter();
    w->form().setText(nametools::kFolderBox, QString());
    PreviewDialog* dialog = preview(*w, nametools::kLeadingPreviewButton);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->preview()->ready);
    EXPECT_EQ(dialog->findChild<QLabel*>(PreviewDialog::kCounts)->text(),
              QStringLiteral("无法预览：请先设置要处理的素材目录"));
    EXPECT_FALSE(dialog->findChild<QPushButton*>(PreviewDialog::kRunButton)->isEnabled());
    EXPECT_EQ(dialog->model().rowCount(), 0);
    EXPECT_EQ(log->counter(), lines);  // said in the dialog, not in the log
}

// A planner that lists nothing until it is stopped, as a slow walk of a large folder would.
JobRegistry slowPlanning(std::atomic<int>& planning, std::atomic<bool>& stopSeen) {
    JobRegistry jobs;
    jobs.add(JobSpec{.name = QStringLiteral("slow"),
                     .window = QStringLiteral("quick"),
                     .button = nametools::kLeadingButton,
                     .startCaption = QStringLiteral("开始处理"),
                     .toggle = false,
                     .run = [](JobContext&) {}});
    jobs.setPreview(QStringLiteral("slow"), nametools::kLeadingPreviewButton, [&](JobContext& ctx) {
        ++planning;
        while (ctx.wait(10)) {
        }
        stopSeen = true;
        --planning;
        return StepsPreview{.stopped = true};
    });
    return jobs;
}

TEST_F(PreviewTest, PlanningRunsOnAWorkerTheWindowAnswersMeanwhileAndStopEndsIt) {
    std::atomic<int> planning{0};
    std::atomic<bool> stopSeen{false};
    const JobRegistry jobs = slowPlanning(planning, stopSeen);
    auto w = open(jobs);
    const int lines = log->counter();
    auto* previewButton = find<QPushButton>(*w, nametools::kLeadingPreviewButton);
    previewButton->click();
    ASSERT_TRUE(eventually([&] { return planning == 1; }));
    QPointer<PreviewDialog> dialog = w->findChild<PreviewDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->findChild<QProgressBar*>(PreviewDialog::kBusy)->isVisible());
    EXPECT_FALSE(dialog->findChild<QPushButton*>(PreviewDialog::kRunButton)->isEnabled());
    EXPECT_FALSE(previewButton->isEnabled());  // one planning at a time

    // The window's own loop goes on while the worker plans.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    EXPECT_TRUE(eventually([&] { return ticks >= 5; }));
    EXPECT_EQ(planning, 1);

    dialog->findChild<QPushButton*>(PreviewDialog::kStopButton)->click();
    ASSERT_TRUE(eventually([&] { return dialog->preview() != nullptr; }));
    EXPECT_TRUE(stopSeen);
    EXPECT_EQ(dialog->findChild<QLabel*>(PreviewDialog::kCounts)->text(), QStringLiteral("已停止预览，没有列出步骤"));
    EXPECT_FALSE(dialog->findChild<QPushButton*>(PreviewDialog::kRunButton)->isEnabled());
    EXPECT_TRUE(eventually([&] { return previewButton->isEnabled(); }));

    // Planning again, then closing the dialog: the planning stops with it.
    stopSeen = false;
    dialog->findChild<QPushButton*>(PreviewDialog::kReplanButton)->click();
    ASSERT_TRUE(eventually([&] { return planning == 1; }));
    dialog->findChild<QPushButton*>(PreviewDialog::kCloseButton)->click();
    EXPECT_TRUE(
        eventually([&] { return stopSeen && !dialog && !w->job(nametools::kLeadingPreviewButton)->running(); }));
    EXPECT_EQ(log->counter(), lines);  // planning logs nothing to the window
}

TEST_F(PreviewTest, AHundredThousandStepPlanOpensInTheList) {
    constexpr int kRows = 100'000;
    auto plan = std::make_shared<StepsPreview>();
    plan->ready = true;
    plan->folders = {QStringLiteral("/m")};
    plan->rows.reserve(kRows);
    const QString what = QStringLiteral("改名");
    for (int i = 0; i < kRows; ++i)
        plan->rows << PreviewRow{what, QStringLiteral("/m/%1.clip.mp4").arg(i), QStringLiteral("/m/clip%1.mp4").arg(i),
                                 i % 1000 == 999 ? journal::kNameTaken : QString()};
    plan->run = [](JobContext&) {};
    QWidget parent;
    auto* dialog = new PreviewDialog(QStringLiteral("文件改名：批量处理标题名前的数字"), &parent);
    dialog->showPreview(plan);
    dialog->show();
    QApplication::processEvents();
    auto* view = dialog->findChild<QTreeView*>(PreviewDialog::kList);
    EXPECT_EQ(view->model()->rowCount(), kRows);
    EXPECT_EQ(view->indexAt(QPoint(2, 2)).row(), 0);
    EXPECT_EQ(dialog->findChild<QLabel*>(PreviewDialog::kCounts)->text(),
              QStringLiteral("将执行99900个，跳过100个（名称已被占用100个）"));
    EXPECT_TRUE(dialog->findChild<QPushButton*>(PreviewDialog::kRunButton)->isEnabled());
    view->scrollToBottom();
    QApplication::processEvents();
    // A path reads from its folder's name on; the whole path is its tooltip.
    const QModelIndex last = view->model()->index(kRows - 1, PreviewModel::FromColumn);
    EXPECT_EQ(last.data().toString(), QDir::toNativeSeparators(QStringLiteral("m/99999.clip.mp4")));
    EXPECT_EQ(last.data(Qt::ToolTipRole).toString(), QDir::toNativeSeparators(QStringLiteral("/m/99999.clip.mp4")));

    // Only the files left: the hundredth part of them.
    dialog->findChild<QCheckBox*>(PreviewDialog::kSkippedOnly)->setChecked(true);
    EXPECT_EQ(view->model()->rowCount(), kRows / 1000);
    EXPECT_EQ(view->model()->index(0, PreviewModel::StatusColumn).data().toString(), journal::kNameTaken);
}

TEST_F(PreviewTest, TheToolsThatMoveRenameReplaceOrDeleteHaveTheirPreviewBesideTheirStartButton) {
    auto w = open();
    auto* pages = find<QTabWidget>(*w, windows::quickWindow::kPages);
    QStringList previewed;
    for (const JobSpec& job : jobRegistry().jobs()) {
        if (job.window != QStringLiteral("quick")) continue;
        SCOPED_TRACE(job.name);
        // The same set: a dry run and a preview, declared together from one planning.
        EXPECT_EQ(bool(job.dryRun), bool(job.preview));
        if (!job.preview) continue;
        previewed << job.name;
        auto* start = find<QPushButton>(*w, job.button);
        auto* preview = find<QPushButton>(*w, job.previewButton);
        ASSERT_TRUE(start && preview);
        pages->setCurrentIndex(fx::pageOf(pages, start));
        QApplication::processEvents();
        EXPECT_EQ(preview->text(), kPreviewCaption);
        EXPECT_EQ(preview->parentWidget(), start->parentWidget());
        EXPECT_LT(preview->x(), start->x());
        EXPECT_TRUE(preview->isEnabled());
    }
    previewed.sort();
    EXPECT_EQ(previewed,
              QStringList({QStringLiteral("classify"), QStringLiteral("clean-symbols"), QStringLiteral("near-dups"),
                           QStringLiteral("screenshots"), QStringLiteral("similar-move"), QStringLiteral("split"),
                           QStringLiteral("strip-leading"), QStringLiteral("strip-trailing"),
                           QStringLiteral("title-rename"), QStringLiteral("transcode"), QStringLiteral("watermark")}));
}
}  // namespace
