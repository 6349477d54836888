// The journal of the tools that move material: the steps each run writes, and undo.
#include "journal/reader.h"
#include "journal/undo.h"
#include "journal/writer.h"

#include <QDir>

#include "app/jobs.h"
#include "app/quick_controls.h"
#include "materials/name_tools.h"
#include "materials/quick_copy.h"
#include "materials/sorting.h"
#include "support/tool_fixture.h"

namespace {
// Steps are listed in the order the journal must hold them, with paths relative to tmp. The same
// entries build the expected Mkdir and Move steps and also predict where each file lies after the
// run.
struct Move {
    const char* from;
    const char* to;  // nullptr: from is a folder the run made
};

// Runs a job by its registered name, then compares two things that must agree: the steps the
// journal recorded and the files really on disk. Undo works from the journal, so a step that is
// missing or out of order would show up as a file that does not come back.
class JournalTest : public ToolTest {
   protected:
    JournalTest() : ToolTest(quickWindowControls()) {}

    // Runs a job of the quick window by its name with the controls set (values: paths relative to tmp
    // where they start with "@").
    void runJob(const char* name, const QList<std::pair<QString, const char*>>& set) {
        // A radio is checked only by "1"; every other kind of control gets the value as its text.
        // With tmp at /x, "@m" becomes /x/m, while "." goes in unchanged.
        for (const auto& [control, value] : set) {
            const QString v = QString::fromUtf8(value);
            if (form.kind(control) == ControlKind::Radio)
                form.setChecked(control, v == u"1");
            else
                form.setText(control, v.startsWith(u'@') ? at(v.mid(1)) : v);
        }
        // The assertion returns from this helper only, not from the test that called it, so after
        // an unknown name the test goes on without a run having been made.
        const JobSpec* spec = jobRegistry().find(QString::fromUtf8(name));
        ASSERT_NE(spec, nullptr) << name;
        run(spec->run, spec->button);
    }
    QString journals() const { return journal::journalFolder(app); }
    // Reads the journal from disk on each call; the RunInfo itself is only asked for the path.
    QList<journal::Step> steps(const journal::RunInfo& run) const { return journal::read(run.path).steps; }
    // Every file under tmp with its bytes.
    QMap<QString, QByteArray> snapshot() const {
        // Keys are paths relative to tmp and the map sorts them, so two snapshots compare equal
        // whatever order the files were listed in. Folders have no entry here, which is why tests
        // check the folders a run made separately.
        QMap<QString, QByteArray> files;
        for (const QString& rel : fx::tree(tmp.path())) files.insert(rel, fx::readFile(at(rel)));
        return files;
    }
};

// Each row gets a fresh tree, runs its job, and compares first the journal and then the disk with
// the expected moves. Undo must then give back the snapshot taken before the run, names and bytes
// alike.
TEST_F(JournalTest, EachJobJournalsTheMovesItMakesAndUndoBringsEveryFileBack) {
    const struct Case {
        const char* job;
        QList<const char*> files;  // under tmp; an entry ending in "!" is made empty
        QList<std::pair<QString, const char*>> set;
        // The list is compared in order, so a folder's Mkdir entry stands before the first move
        // into it. In the split row a count of 2 sends a and b to p/1 and c and d.jpg to p/2;
        // e.txt is not taken and therefore has no entry.
        QList<Move> moves;
    } cases[] = {
        {"strip-leading",
         {"m/1.a.mp4", "m/2.b.mp4", "m/b.mp4", "m/c.mp4"},
         {{nametools::kFolderBox, "@m"}, {nametools::kLeadingSeparatorBox, "."}},
         {{"m/1.a.mp4", "m/a.mp4"}}},  // b.mp4 is taken: 2.b.mp4 stays
        {"strip-trailing",
         {"m/a_1.mp4", "m/b_2.mp4", "m/b.mp4"},
         {{nametools::kFolderBox, "@m"}, {nametools::kTrailingSeparatorBox, "_"}},
         {{"m/a_1.mp4", "m/a.mp4"}}},
        {"near-dups",
         {"m/a.mp4", "m/ab.mp4", "m/abc.mp4", "m/sub/ax.mp4", "m/b.jpg"},
         {{nametools::kFolderBox, "@m"}},
         {{"m/重复文件", nullptr},
          {"m/ab.mp4", "m/重复文件/ab.mp4"},
          {"m/abc.mp4", "m/重复文件/abc.mp4"},
          {"m/sub/ax.mp4", "m/重复文件/ax.mp4"}}},
        {"clean-symbols",
         {"m/😀x.mp4", "m/😀y.mp4", "m/y.mp4"},
         {{nametools::kFolderBox, "@m"}},
         {{"m/😀x.mp4", "m/x.mp4"}}},
        {"split",
         {"m/a.mp4", "m/b.mp4", "m/c.mp4", "m/d.jpg", "m/e.txt"},
         {{sorting::kSplitMaterialBox, "@m"},
          {sorting::kSplitParentBox, "@p"},
          {sorting::kSplitCountBox, "2"},
          {sorting::kSplitCreateRadio, "1"}},
         {{"p/1", nullptr},
          {"m/a.mp4", "p/1/a.mp4"},
          {"m/b.mp4", "p/1/b.mp4"},
          {"p/2", nullptr},
          {"m/c.mp4", "p/2/c.mp4"},
          {"m/d.jpg", "p/2/d.jpg"}}},
        // The symbol clean comes first; the cleaned file then moves on under its new name.
        {"classify",
         {"m/😀e.mp4!", "m/sub/z.png!", "m/ok.txt"},
         {{sorting::kClassifyFolderBox, "@m"}, {sorting::kClassifyTargetBox, "@t"}, {sorting::kDamagedRadio, "1"}},
         {{"m/😀e.mp4", "m/e.mp4"}, {"t", nullptr}, {"m/e.mp4", "t/e.mp4"}, {"m/sub/z.png", "t/z.png"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        // Files left by the previous row would change both what the job finds and the snapshots.
        // The call removes tmp itself as well, so it has to be made again.
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path());
        // Taken by value: the entry is turned into a QString that can lose its "!" without
        // touching the table.
        for (QString rel : c.files) {
            const bool empty = rel.endsWith(u'!');
            if (empty) rel.chop(1);
            // The content is the file's own starting path, so a snapshot shows which file ended up
            // where and not just that some file has the name.
            fx::writeFile(at(rel), empty ? QByteArray() : rel.toUtf8());
        }
        // Because p is there before the run, the split journal has no Mkdir for it, only for p/1
        // and p/2. The classify target t is left out on purpose and does appear as a step.
        QDir().mkpath(at("p"));
        const auto before = snapshot();
        runJob(c.job, c.set);

        const QList<journal::RunInfo> runs = journal::listRuns(journals());
        ASSERT_FALSE(runs.isEmpty()) << log.shown();
        // The run just made is expected at the head of the list; the job name below would tell if
        // an earlier row's run stood there.
        const journal::RunInfo run = runs.first();
        EXPECT_EQ(run.job, QString::fromUtf8(c.job));
        QList<journal::Step> expected;
        QStringList made;
        for (const Move& m : c.moves) {
            if (m.to) {
                expected << journal::Step{journal::Kind::Move, at(m.from), at(m.to)};
            } else {
                expected << journal::Step{journal::Kind::Mkdir, at(m.from), {}};
                made << at(m.from);
            }
        }
        EXPECT_EQ(steps(run), expected);
        auto after = before;
        // Moves are applied in order, since one file can move twice: in the classify row the first
        // entry creates the key m/e.mp4 that a later one takes on to t/e.mp4.
        for (const Move& m : c.moves)
            if (m.to) after.insert(QString::fromUtf8(m.to), after.take(QString::fromUtf8(m.from)));
        EXPECT_EQ(snapshot(), after);

        EXPECT_TRUE(journal::undo(run, log, stop));
        EXPECT_EQ(snapshot(), before) << log.shown();
        // The folders the run made are gone again, and the summary counts them apart from the files.
        for (const QString& folder : made) EXPECT_FALSE(fx::exists(folder)) << folder.toStdString();
        // Folder steps are not counted as restored files. The split row has 6 steps, 2 of them
        // folders, so the line says 4 restored and then 2 folders removed; without folders the
        // second part is missing.
        QString summary = QStringLiteral("撤销完成：恢复%1个，失败0个").arg(expected.size() - made.size());
        if (!made.isEmpty()) summary += QStringLiteral("，删除了这次处理建立的%1个空目录").arg(made.size());
        EXPECT_EQ(log.lines.last(), summary) << log.shown();
        // Looked up again by id, because run was filled in before the undo and cannot show its
        // effect.
        EXPECT_TRUE(journal::findRun(journals(), run.id).undone);
    }
}

TEST_F(JournalTest, UndoNeverOverwritesAndASecondUndoRetriesOnlyWhatFailed) {
    for (const char* f : {"m/a_1.mp4", "m/b_2.mp4"}) fx::writeFile(at(f), f);
    runJob("strip-trailing", {{nametools::kFolderBox, "@m"}});
    ASSERT_TRUE(fx::exists(at("m/a.mp4")) && fx::exists(at("m/b.mp4"))) << log.shown();
    // This one RunInfo serves both undo calls below, so the second has to learn from the journal,
    // not from its argument, what was already brought back.
    const journal::RunInfo run = journal::lastUndoable(journals());
    ASSERT_EQ(run.steps, 2);

    // a's way back is taken by a new file, which undo leaves as it is.
    fx::writeFile(at("m/a_1.mp4"), "new");
    // A file that cannot be restored does not make undo return false; the failure shows in the log
    // and in failedUndos.
    EXPECT_TRUE(journal::undo(run, log, stop));
    EXPECT_EQ(fx::readFile(at("m/a_1.mp4")), "new");
    // The content is still the old path, which proves this is the run's own file, left under its
    // new name.
    EXPECT_EQ(fx::readFile(at("m/a.mp4")), "m/a_1.mp4");
    EXPECT_EQ(fx::readFile(at("m/b_2.mp4")), "m/b_2.mp4");
    EXPECT_TRUE(log.lines.contains(QStringLiteral("恢复失败：") + QDir::toNativeSeparators(at("m/a_1.mp4")) +
                                   QStringLiteral("，原位置已被其他文件占用")))
        << log.shown();
    EXPECT_EQ(journal::findRun(journals(), run.id).failedUndos, 1);
    // One failed step is enough to keep the run on offer for another undo.
    EXPECT_EQ(journal::lastUndoable(journals()).id, run.id);

    // b is renamed again by hand: the second undo only tries a, now free.
    QFile::remove(at("m/a_1.mp4"));
    // If the second undo tried b again, it would find m/b.mp4 and move it back to m/b_2.mp4. That
    // it stays put shows the step was passed over, and the summary counts 1 file instead of 2.
    QFile::rename(at("m/b_2.mp4"), at("m/b.mp4"));
    log.lines.clear();
    EXPECT_TRUE(journal::undo(run, log, stop));
    EXPECT_EQ(fx::readFile(at("m/a_1.mp4")), "m/a_1.mp4");
    EXPECT_TRUE(fx::exists(at("m/b.mp4")));
    EXPECT_FALSE(fx::exists(at("m/b_2.mp4")));
    EXPECT_EQ(log.lines.last(), QStringLiteral("撤销完成：恢复1个，失败0个"));
    // An empty id stands for "no run left to undo".
    EXPECT_TRUE(journal::lastUndoable(journals()).id.isEmpty());
}

// A folder the run made and that still holds someone else's file after undo stays, with a line; the
// ones that are empty again go.
TEST_F(JournalTest, UndoRemovesTheFoldersARunMadeOnlyWhenTheyAreEmptyAgain) {
    for (const char* f : {"m/a.mp4", "m/b.mp4", "m/c.mp4", "m/d.mp4"}) fx::writeFile(at(f), f);
    QDir().mkpath(at("p"));
    runJob("split", {{sorting::kSplitMaterialBox, "@m"},
                     {sorting::kSplitParentBox, "@p"},
                     {sorting::kSplitCountBox, "2"},
                     {sorting::kSplitCreateRadio, "1"}});
    ASSERT_TRUE(fx::exists(at("p/2/d.mp4"))) << log.shown();
    // With a count of 2, a and b went to p/1 and c and d to p/2. This extra file keeps p/1 from
    // being empty once a and b are back.
    fx::writeFile(at("p/1/mine.txt"), "not the run's");
    log.lines.clear();
    EXPECT_TRUE(journal::undo(journal::lastUndoable(journals()), log, stop));
    EXPECT_EQ(fx::tree(at("m")), (QStringList{"a.mp4", "b.mp4", "c.mp4", "d.mp4"}));
    // p was there before the run, so undo has no step for it and leaves it standing.
    EXPECT_EQ(fx::tree(at("p")), QStringList{"1/mine.txt"});
    EXPECT_FALSE(fx::exists(at("p/2")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("这次处理建立的目录中还有其他文件，已保留：") +
                                   QDir::toNativeSeparators(at("p/1"))))
        << log.shown();
    EXPECT_EQ(log.lines.last(), QStringLiteral("撤销完成：恢复4个，失败0个，删除了这次处理建立的1个空目录"));
    // A folder that had to stay is no failure: unlike a file that could not be restored, it does
    // not keep the run open for another undo.
    EXPECT_TRUE(journal::lastUndoable(journals()).id.isEmpty());
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenStopsTheJobBeforeItsFirstMove) {
    fx::writeFile(at("m/1.a.mp4"));
    // A plain file with the folder's name makes it impossible to create the journal folder,
    // without depending on the permissions of the user running the tests.
    fx::writeFile(app.dataPath(QStringLiteral("data/操作记录")), "a file where the folder goes");
    runJob("strip-leading", {{nametools::kFolderBox, "@m"}});
    EXPECT_TRUE(fx::exists(at("m/1.a.mp4")));
    EXPECT_EQ(log.lines.filter(QStringLiteral("无法写入操作记录，没有处理任何文件：")).size(), 1) << log.shown();
}

TEST_F(JournalTest, ARunThatIsStillGoingCannotBeUndone) {
    // Only the target of the move exists, as if the move had already been made. The journal is
    // written by hand because a job started through runJob is finished when the call returns.
    fx::writeFile(at("m/b.mp4"), "b");
    journal::Writer writer;
    QString problem;
    ASSERT_TRUE(writer.open(journals(), QStringLiteral("split"), {at("m")}, {}, &problem)) << problem.toStdString();
    ASSERT_TRUE(writer.append({{journal::Kind::Move, at("m/a.mp4"), at("m/b.mp4")}}));
    // The writer is still open here, and that is what makes the run count as running.
    const journal::RunInfo run = journal::lastUndoable(journals());
    EXPECT_TRUE(run.running);
    EXPECT_FALSE(journal::undo(run, log, stop));
    EXPECT_TRUE(fx::exists(at("m/b.mp4")));
    EXPECT_TRUE(log.lines.last().startsWith(QStringLiteral("这次处理仍在运行中，不能撤销"))) << log.shown();
    writer.close();
    // Fetched again after close(), since the earlier RunInfo still says the run is going.
    EXPECT_TRUE(journal::undo(journal::lastUndoable(journals()), log, stop));
    EXPECT_EQ(fx::readFile(at("m/a.mp4")), "b");
}
}  // namespace

// The used-material button: a move into the archive and a trip to the trash come back with undo; a
// delete for good is journalled and undo says it cannot bring it back.
TEST_F(JournalTest, UsedMaterialIsJournalledAndUndoBringsItBack) {
    // On Linux the trash lies under XDG_DATA_HOME, or under HOME when that is not set. Pointing
    // both into tmp keeps the test out of the trash of whoever runs it.
    fx::EnvVar home("HOME", at("home"));
    fx::EnvVar data("XDG_DATA_HOME", at("home/.local/share"));
    QDir().mkpath(at("home/.local/share"));
    const struct Case {
        QString radio;
        journal::Kind kind;
        bool back;
    } cases[] = {
        {quickcopy::kMoveRadio, journal::Kind::Move, true},
        {quickcopy::kRecycleRadio, journal::Kind::Trash, true},
        {quickcopy::kDeleteRadio, journal::Kind::Delete, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio.toStdString());
        // A folder of its own for each radio, so that files brought back by one case cannot
        // satisfy the checks of the next.
        const QString dir = QStringLiteral("m/") + c.radio;
        for (const char* f : {"/a.mp4", "/a.jpg"}) fx::writeFile(at(dir + f), f);
        form.setChecked(c.radio, true);
        form.setText(quickcopy::kUsedFolderBox, at("used"));
        form.setText(quickcopy::kFolderBox, at(dir));
        // This list lives outside the fixture, so entries from earlier work are dropped first.
        // Then copy-video must run before used-material, which deals with the video that was
        // copied and the picture of the same name.
        pendingVideos().clear();
        runJob("copy-video", {});
        runJob("used-material", {});
        ASSERT_FALSE(fx::exists(at(dir + "/a.mp4"))) << log.shown();

        const journal::RunInfo run = journal::lastUndoable(journals());
        ASSERT_EQ(run.job, QStringLiteral("used-material"));
        const QList<journal::Step> s = steps(run);
        ASSERT_EQ(s.size(), 2);
        EXPECT_EQ(s[0].kind, c.kind);
        EXPECT_EQ(s[0].path, at(dir + "/a.mp4"));
        EXPECT_EQ(s[1].path, at(dir + "/a.jpg"));

        log.lines.clear();
        // True even for the delete case, where nothing can come back: its two steps are counted as
        // failed, giving 0 restored and 2 failed.
        EXPECT_TRUE(journal::undo(run, log, stop));
        EXPECT_EQ(fx::exists(at(dir + "/a.mp4")), c.back) << log.shown();
        EXPECT_EQ(fx::exists(at(dir + "/a.jpg")), c.back) << log.shown();
        if (c.back) {
            EXPECT_EQ(fx::readFile(at(dir + "/a.mp4")), "/a.mp4");
        }
        EXPECT_EQ(log.lines.last(),
                  QStringLiteral("撤销完成：恢复%1个，失败%2个").arg(c.back ? 2 : 0).arg(c.back ? 0 : 2));
    }
}
