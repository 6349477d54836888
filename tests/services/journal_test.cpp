/*
 * Feeds run journals to findRun, listRuns, lastUndoable, undo and prune, and judges them by the
 * files left on disk and by the log lines. Most journals here are written by hand, so that they
 * can hold steps no run would write; the last test makes its own with journal::Writer. A run is
 * known by its id: the steps stand in id.jsonl, and id.undone and a folder named id may lie beside
 * it. The first line of a journal is the header and the steps follow, one JSON object to a line.
 */
#include "services/journal.h"

#include <QDir>
#include <QTemporaryDir>

#include "shell/job.h"
#include "support/fixtures.h"
#include "support/log_lines.h"

namespace {
// A journal written by hand: its header names root as the run's one folder, then the lines as given.
QString writeJournal(const QString& folder, const QString& id, const QString& root, const QByteArray& lines) {
    const QByteArray header = R"({"journal":1,"id":")" + id.toUtf8() + R"(","job":"split","started":"2026-01-01T10:00:00.000","folders":[")" +
                              root.toUtf8() + R"("],"settings":{}})" + "\n";
    return fx::writeFile(folder + u'/' + id + QStringLiteral(".jsonl"), header + lines);
}

// The source comes first and the target second; undo moves the file from the second path back to
// the first.
QByteArray moveLine(const QString& from, const QString& to) {
    return R"({"move":[")" + from.toUtf8() + R"(",")" + to.toUtf8() + R"("]})" + "\n";
}

TEST(Journal, AHostileJournalIsFollowedUpToItsBadLineOnly) {
    const struct Case {
        const char* what;
        // %R stands for the run's folder. A missing newline at the end is part of the "cut off"
        // case, not an oversight to tidy up.
        QByteArray bad;         // the line after the first step; %O names a file outside the run's folder
        const char* says;       // in the refusal line
    } cases[] = {
        {"cut off", R"({"move":["%R/c.mp4","%R/x/)", "第3行不完整"},
        {"unknown kind", R"({"chmod":["%R/c.mp4","%R/x/c.mp4"]})" "\n", "第3行是未知的步骤“chmod”"},
        {"outside", R"({"move":["%O/d.mp4","%R/x/d.mp4"]})" "\n", "第3行的路径不在这次处理的目录内"},
        {"dot dot", R"({"move":["%R/../o/d.mp4","%R/x/d.mp4"]})" "\n", "第3行的路径不在这次处理的目录内"},
        {"no json", "move a b\n", "第3行无法解析"},
        {"bad note", R"({"failed":[7]})" "\n", "第3行指向不存在的步骤"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp, data;
        const QString root = tmp.path() + QStringLiteral("/r"), outside = tmp.path() + QStringLiteral("/o");
        // The run moved a.mp4 into x/; the bad line would bring d.mp4 in from outside; the last
        // (valid) line is never reached.
        fx::writeFile(root + QStringLiteral("/x/a.mp4"), "a");
        fx::writeFile(root + QStringLiteral("/x/d.mp4"), "d");
        fx::writeFile(root + QStringLiteral("/x/e.mp4"), "e");
        QByteArray bad = c.bad;
        // The temporary folder differs for each case, so the paths can be filled in only here.
        bad.replace("%R", root.toUtf8()).replace("%O", outside.toUtf8());
        // The valid step for e.mp4 follows only a bad line that ends in a newline. After the cut
        // off line it would be glued to the fragment, and the journal would no longer end in the
        // middle of a line.
        writeJournal(data.path(), QStringLiteral("20260101-100000-000"), root,
                                          moveLine(root + "/a.mp4", root + "/x/a.mp4") + bad +
                                              (bad.endsWith('\n') ? moveLine(root + "/e.mp4", root + "/x/e.mp4") : ""));
        fx::LogLines log;
        StopToken stop;
        const journal::RunInfo run = journal::findRun(data.path(), QStringLiteral("20260101-100000-000"));
        // The count ends before the bad line: the valid move after it is not counted either.
        ASSERT_EQ(run.steps, 1);
        // True although part of the journal was refused: the steps before the bad line were still
        // undone.
        EXPECT_TRUE(journal::undo(run, log, stop));
        EXPECT_EQ(fx::readFile(root + "/a.mp4"), "a");
        EXPECT_TRUE(fx::exists(root + "/x/d.mp4"));
        EXPECT_TRUE(fx::exists(root + "/x/e.mp4"));
        // Both the "outside" and the "dot dot" paths lead to this folder, as r/../o is o.
        // Following either would have created it.
        EXPECT_FALSE(fx::exists(outside));
        EXPECT_EQ(log.lines.filter(QString::fromUtf8(c.says)).size(), 1) << log.lines.join('\n').toStdString();
        // value(0) gives an empty string when no line matched, so a missing refusal fails the
        // check instead of reading past the list.
        EXPECT_TRUE(log.lines.filter(QString::fromUtf8(c.says)).value(0).endsWith(QStringLiteral("这一行及其后的步骤不予撤销")));
    }
}

TEST(Journal, AJournalWhoseFolderIsARootOrRelativeIsRefusedWhole) {
    // The file system root, a relative path and a path with ".." in it. Here undo returns false,
    // unlike for a bad step, where the part before it still counts.
    for (const char* root : {"/", "relative/dir", "/tmp/../etc"}) {
        QTemporaryDir data;
        writeJournal(data.path(), QStringLiteral("20260101-100000-000"), QString::fromUtf8(root),
                     moveLine(QStringLiteral("/etc/hostname"), QStringLiteral("/tmp/hostname")));
        fx::LogLines log;
        StopToken stop;
        EXPECT_FALSE(journal::undo(journal::findRun(data.path(), QStringLiteral("20260101-100000-000")), log, stop)) << root;
        EXPECT_EQ(log.lines.filter(QStringLiteral("的目录无法使用，不予撤销")).size(), 1) << root;
    }
}

TEST(Journal, AnIdNeverLeadsOutOfTheJournalFolder) {
    QTemporaryDir data;
    fx::writeFile(data.path() + QStringLiteral("/in/x.jsonl"), "{}\n");
    // A RunInfo with an empty id is how findRun says that it has no run to give.
    for (const char* id : {"../x", "in/x", ".hidden", ""})
        EXPECT_TRUE(journal::findRun(data.path() + QStringLiteral("/in"), QString::fromUtf8(id)).id.isEmpty()) << id;
}

TEST(Journal, RetentionKeepsTheNewestRunsOfTheLastDays) {
    // A fixed clock keeps the ages the same on any day: the four runs are about 59 days, 9 days, 1
    // day and 1 hour old.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00"), Qt::ISODate);
    const QStringList ids = {QStringLiteral("20260101-120000-000"), QStringLiteral("20260220-120000-000"),
                             QStringLiteral("20260228-120000-000"), QStringLiteral("20260301-110000-000")};
    // A run must pass both limits to stay. With 30 days and 200 runs only the 59 day old one goes;
    // with 30 days and 2 runs the 9 day old one goes too, being third from the newest. The ids
    // ascend by time, so mid(n) leaves out the n oldest.
    const struct Case {
        int days, runs;
        QStringList kept;
    } cases[] = {
        {30, 200, ids.mid(1)},
        {30, 2, ids.mid(2)},
        {5, 200, ids.mid(2)},
        {400, 1, ids.mid(3)},
    };
    for (const Case& c : cases) {
        QTemporaryDir data;
        for (const QString& id : ids) {
            writeJournal(data.path(), id, QStringLiteral("/srv/m"), moveLine("/srv/m/a", "/srv/m/b"));
            fx::writeFile(data.path() + u'/' + id + QStringLiteral(".undone"), "{}");
            fx::writeFile(data.path() + u'/' + id + QStringLiteral("/kept.jpg"), "k");
        }
        EXPECT_EQ(journal::prune(data.path(), c.days, c.runs, now), ids.size() - c.kept.size());
        QStringList left;
        // listRuns gives the newest run first; prepending turns that round to match the ascending
        // ids.
        for (const journal::RunInfo& r : journal::listRuns(data.path())) left.prepend(r.id);
        EXPECT_EQ(left, c.kept) << c.days << " days, " << c.runs << " runs";
        // Nothing of a removed run stays behind.
        EXPECT_EQ(fx::tree(data.path()).size(), 3 * c.kept.size());
    }
}
}  // namespace

// A run killed after the trash took its files and before it noted where: undo finds them in the trash by
// their trash notes and brings them back.
TEST(Journal, UndoFindsInTheTrashWhatARunKilledBeforeNotingThePlace) {
    QTemporaryDir tmp;
    // Qt takes the trash folder from these variables, so the files land in a trash inside the
    // temporary folder and not in that of the user running the test.
    fx::EnvVar home("HOME", tmp.path() + QStringLiteral("/home"));
    fx::EnvVar data("XDG_DATA_HOME", tmp.path() + QStringLiteral("/home/share"));
    QDir().mkpath(tmp.path() + QStringLiteral("/home/share"));
    const QString root = tmp.path() + QStringLiteral("/r"), journals = tmp.path() + QStringLiteral("/j");
    // The content of a file is its own name, which shows later that each came back to its own
    // path.
    for (const char* f : {"/a.jpg", "/b.mp4"}) fx::writeFile(root + QString::fromUtf8(f), f);
    journal::Writer writer;
    QString problem;
    ASSERT_TRUE(writer.open(journals, QStringLiteral("watermark"), {root}, {}, &problem)) << problem.toStdString();
    // The steps are on record before the files go. In the other order, a kill in between would
    // leave files in the trash that no journal mentions. The empty third value is the place in the
    // trash, not known yet.
    ASSERT_TRUE(writer.append({{journal::Kind::Replace, root + QStringLiteral("/a.jpg"), {}},
                               {journal::Kind::Trash, root + QStringLiteral("/b.mp4"), {}}}));
    ASSERT_TRUE(QFile::moveToTrash(root + QStringLiteral("/a.jpg")));
    ASSERT_TRUE(QFile::moveToTrash(root + QStringLiteral("/b.mp4")));
    writer.close();  // as a kill leaves it: the steps without their places

    fx::LogLines log;
    StopToken stop;
    ASSERT_TRUE(journal::undo(journal::lastUndoable(journals), log, stop));
    EXPECT_EQ(fx::readFile(root + QStringLiteral("/a.jpg")), "/a.jpg");
    EXPECT_EQ(fx::readFile(root + QStringLiteral("/b.mp4")), "/b.mp4");
    EXPECT_EQ(log.lines.last(), QStringLiteral("撤销完成：恢复2个，失败0个")) << log.lines.join('\n').toStdString();
    // The trash notes must go along with the files, or the trash would go on listing files that
    // are back in place.
    EXPECT_TRUE(fx::tree(tmp.path() + QStringLiteral("/home/share/Trash/info")).isEmpty());
}
