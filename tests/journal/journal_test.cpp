#include "journal/plan.h"
#include "journal/prune.h"
#include "journal/reader.h"
#include "journal/undo.h"
#include "journal/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <memory>

#include "files/files.h"
#include "files/trash.h"
#include "journal/history.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "support/fixtures.h"
#include "support/log_lines.h"
#include "support/mounts.h"

namespace {
// A journal written by hand: its header names root as the run's one folder, then the lines as given.
QString writeJournal(const QString& folder, const QString& id, const QString& root, const QByteArray& lines) {
    const QByteArray header = R"({"journal":1,"id":")" + id.toUtf8() +
                              R"(","job":"split","started":"2026-01-01T10:00:00.000","folders":[")" + root.toUtf8() +
                              R"("],"settings":{}})" + "\n";
    return fx::writeFile(folder + u'/' + id + QStringLiteral(".jsonl"), header + lines);
}

QByteArray moveLine(const QString& from, const QString& to) {
    return R"({"move":[")" + from.toUtf8() + R"(",")" + to.toUtf8() + R"("]})" + "\n";
}

TEST(Journal, AHostileJournalIsFollowedUpToItsBadLineOnly) {
    const struct Case {
        const char* what;
        QByteArray bad;    // the line after the first step; %O names a file outside the run's folder
        const char* says;  // in the refusal line
    } cases[] = {
        {"cut off", R"({"move":["%R/c.mp4","%R/x/)", "第3行不完整"},
        {"unknown kind",
         R"({"chmod":["%R/c.mp4","%R/x/c.mp4"]})"
         "\n",
         "第3行是未知的步骤“chmod”"},
        {"outside",
         R"({"move":["%O/d.mp4","%R/x/d.mp4"]})"
         "\n",
         "第3行的路径不在这次处理的目录内"},
        {"dot dot",
         R"({"move":["%R/../o/d.mp4","%R/x/d.mp4"]})"
         "\n",
         "第3行的路径不在这次处理的目录内"},
        {"no json", "move a b\n", "第3行无法解析"},
        {"bad note",
         R"({"failed":[7]})"
         "\n",
         "第3行指向不存在的步骤"},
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
        bad.replace("%R", root.toUtf8()).replace("%O", outside.toUtf8());
        writeJournal(data.path(), QStringLiteral("20260101-100000-000"), root,
                     moveLine(root + "/a.mp4", root + "/x/a.mp4") + bad +
                         (bad.endsWith('\n') ? moveLine(root + "/e.mp4", root + "/x/e.mp4") : ""));
        fx::LogLines log;
        StopToken stop;
        const journal::RunInfo run = journal::findRun(data.path(), QStringLiteral("20260101-100000-000"));
        ASSERT_EQ(run.steps, 1);
        EXPECT_TRUE(journal::undo(run, log, stop));
        EXPECT_EQ(fx::readFile(root + "/a.mp4"), "a");
        EXPECT_TRUE(fx::exists(root + "/x/d.mp4"));
        EXPECT_TRUE(fx::exists(root + "/x/e.mp4"));
        EXPECT_FALSE(fx::exists(outside));
        EXPECT_EQ(log.lines.filter(QString::fromUtf8(c.says)).size(), 1) << log.lines.join('\n').toStdString();
        EXPECT_TRUE(log.lines.filter(QString::fromUtf8(c.says))
                        .value(0)
                        .endsWith(QStringLiteral("这一行及其后的步骤不予撤销")));
    }
}

TEST(Journal, AJournalWhoseFolderIsARootOrRelativeIsRefusedWhole) {
    for (const char* root : {"/", "relative/dir", "/tmp/../etc"}) {
        QTemporaryDir data;
        writeJournal(data.path(), QStringLiteral("20260101-100000-000"), QString::fromUtf8(root),
                     moveLine(QStringLiteral("/etc/hostname"), QStringLiteral("/tmp/hostname")));
        fx::LogLines log;
        StopToken stop;
        EXPECT_FALSE(journal::undo(journal::findRun(data.path(), QStringLiteral("20260101-100000-000")), log, stop))
            << root;
        EXPECT_EQ(log.lines.filter(QStringLiteral("的目录无法使用，不予撤销")).size(), 1) << root;
    }
}

TEST(Journal, AnIdNeverLeadsOutOfTheJournalFolder) {
    QTemporaryDir data;
    fx::writeFile(data.path() + QStringLiteral("/in/x.jsonl"), "{}\n");
    for (const char* id : {"../x", "in/x", ".hidden", ""})
        EXPECT_TRUE(journal::findRun(data.path() + QStringLiteral("/in"), QString::fromUtf8(id)).id.isEmpty()) << id;
}

TEST(Journal, RetentionKeepsTheNewestRunsOfTheLastDays) {
    QTemporaryDir home;
    fx::EnvVar homeVar("HOME", home.path());
    fx::EnvVar dataVar("XDG_DATA_HOME", home.path() + QStringLiteral("/share"));
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00"), Qt::ISODate);
    const QStringList ids = {QStringLiteral("20260101-120000-000"), QStringLiteral("20260220-120000-000"),
                             QStringLiteral("20260228-120000-000"), QStringLiteral("20260301-110000-000")};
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
        QDir(home.path() + QStringLiteral("/share/Trash")).removeRecursively();
        EXPECT_EQ(journal::prune(data.path(), c.days, c.runs, now), ids.size() - c.kept.size());
        QStringList left;
        for (const journal::RunInfo& r : journal::listRuns(data.path())) left.prepend(r.id);
        EXPECT_EQ(left, c.kept) << c.days << " days, " << c.runs << " runs";
        // Nothing of a removed run stays behind, but the file it kept, which went to the trash.
        EXPECT_EQ(fx::tree(data.path()).size(), 3 * c.kept.size());
        EXPECT_EQ(fx::tree(home.path() + QStringLiteral("/share/Trash/files")).size(), ids.size() - c.kept.size());
    }
}
}  // namespace

// What a run kept for undo never goes silently with its journal: pruned, each kept original (and what
// an undo set aside) goes to the trash, noted with the place it came from, so the trash restores it
// there; where no trash can take them, the run stays whole and the log names the folder.
TEST(Journal, PruningHandsTheKeptOriginalsToTheTrashOrKeepsTheRun) {
    for (const bool trashWorks : {true, false}) {
        SCOPED_TRACE(trashWorks);
        QTemporaryDir tmp;
        const QString root = tmp.path() + QStringLiteral("/m"), journals = tmp.path() + QStringLiteral("/j");
        fx::writeFile(tmp.path() + QStringLiteral("/plain"), "a file: no trash below it");
        fx::EnvVar home("HOME", tmp.path() + QStringLiteral("/home"));
        fx::EnvVar data("XDG_DATA_HOME", trashWorks ? tmp.path() + QStringLiteral("/home/share")
                                                    : tmp.path() + QStringLiteral("/plain/share"));
        // A new id each time: the line about a run's kept files is said once per run and process.
        static int serial = 0;
        const QString id = QStringLiteral("20260101-100000-%1").arg(++serial, 3, 10, QLatin1Char('0'));
        const QString kept = journals + u'/' + id;
        writeJournal(journals, id, root,
                     R"({"replace":[")" + root.toUtf8() +
                         R"(/a.jpg",""]})"
                         "\n"
                         R"({"failed":[0]})"
                         "\n"
                         R"({"replace":[")" +
                         root.toUtf8() + R"(/a.jpg",")" + kept.toUtf8() +
                         R"(/1/a.jpg"]})"
                         "\n");
        fx::writeFile(kept + QStringLiteral("/1/a.jpg"), "original");
        fx::writeFile(kept + QStringLiteral("/撤销时移走的文件/1/a.jpg"), "cropped");
        fx::LogLines log;
        const int removed = journal::prune(journals, 30, 0, QDateTime::currentDateTime(), &log);
        if (trashWorks) {
            EXPECT_EQ(removed, 1);
            EXPECT_TRUE(fx::tree(journals).isEmpty());
            const QString trash = tmp.path() + QStringLiteral("/home/share/Trash");
            QStringList places;
            for (const QString& note : fx::tree(trash + QStringLiteral("/info")))
                places << files::trash::readInfo({trash, tmp.path() + QStringLiteral("/home/share")},
                                          trash + QStringLiteral("/info/") + note)
                              .path;
            EXPECT_EQ(places, (QStringList{root + QStringLiteral("/a.jpg"), root + QStringLiteral("/a.jpg")}));
            QByteArrayList bytes;
            for (const QString& f : fx::tree(trash + QStringLiteral("/files")))
                bytes << fx::readFile(trash + QStringLiteral("/files/") + f);
            std::sort(bytes.begin(), bytes.end());
            EXPECT_EQ(bytes, (QByteArrayList{"cropped", "original"}));
            EXPECT_EQ(log.lines.filter(QStringLiteral("已放入回收站")).size(), 1) << log.lines.join('\n').toStdString();
        } else {
            EXPECT_EQ(removed, 0);
            EXPECT_EQ(fx::readFile(kept + QStringLiteral("/1/a.jpg")), "original");
            EXPECT_EQ(fx::readFile(kept + QStringLiteral("/撤销时移走的文件/1/a.jpg")), "cropped");
            EXPECT_EQ(journal::listRuns(journals).size(), 1);
            ASSERT_EQ(log.lines.size(), 1);
            EXPECT_TRUE(log.lines[0].endsWith(QStringLiteral("没有删除，仍在：") + kept)) << log.lines[0].toStdString();
            // Said once, not at every run that starts.
            journal::prune(journals, 30, 0, QDateTime::currentDateTime(), &log);
            EXPECT_EQ(log.lines.size(), 1);
        }
    }
}

// A run killed after the trash took its files and before it noted where: undo finds them in the trash by
// their trash notes (read as the trash writes them) and brings them back.
TEST(Journal, UndoFindsInTheTrashWhatARunKilledBeforeNotingThePlace) {
    QTemporaryDir tmp;
    fx::EnvVar home("HOME", tmp.path() + QStringLiteral("/home"));
    fx::EnvVar data("XDG_DATA_HOME", tmp.path() + QStringLiteral("/home/share"));
    const QString root = tmp.path() + QStringLiteral("/r"), journals = tmp.path() + QStringLiteral("/j");
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("a%20b.mp4"),
                            QStringLiteral("长").repeated(82) + QStringLiteral("x.jpg")};
    for (const QString& n : names) fx::writeFile(root + u'/' + n, n.toUtf8());
    journal::Writer writer;
    QString problem;
    ASSERT_TRUE(writer.open(journals, QStringLiteral("watermark"), {root}, {}, &problem)) << problem.toStdString();
    ASSERT_TRUE(writer.append({{journal::Kind::Replace, root + u'/' + names[0], {}},
                               {journal::Kind::Trash, root + u'/' + names[1], {}},
                               {journal::Kind::Trash, root + u'/' + names[2], {}}}));
    for (const QString& n : names) ASSERT_TRUE(files::trash::moveToTrash(root + u'/' + n));
    writer.close();  // as a kill leaves it: the steps without their places

    fx::LogLines log;
    StopToken stop;
    ASSERT_TRUE(journal::undo(journal::lastUndoable(journals), log, stop));
    for (const QString& n : names) EXPECT_EQ(fx::readFile(root + u'/' + n), n.toUtf8());
    EXPECT_EQ(log.lines.last(), QStringLiteral("撤销完成：恢复3个，失败0个")) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(fx::tree(tmp.path() + QStringLiteral("/home/share/Trash/info")).isEmpty());
}

// The same on another disk, whose own trash took the files: $topdir/.Trash/$uid or $topdir/.Trash-$uid.
TEST(Journal, UndoFindsWhatAKilledRunSentToTheTrashOfAnotherDisk) {
    QTemporaryDir tmp;
    fx::EnvVar home("HOME", tmp.path() + QStringLiteral("/home"));
    fx::EnvVar data("XDG_DATA_HOME", tmp.path() + QStringLiteral("/home/share"));
    const QString disk = tmp.path() + QStringLiteral("/disk");
    fx::Tmpfs fs(disk);
    FX_NEED_TMPFS(fs);
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        if (shared) {
            QDir().mkpath(disk + QStringLiteral("/.Trash"));
            ::chmod(QFile::encodeName(disk + QStringLiteral("/.Trash")).constData(), 01777);
        }
        const QString root = disk + QStringLiteral("/r"), journals = tmp.path() + QStringLiteral("/j");
        const QString file = root + QStringLiteral("/sub/c d#长.mp4");
        fx::writeFile(file, "c");
        journal::Writer writer;
        QString problem, location;
        ASSERT_TRUE(writer.open(journals, QStringLiteral("transcode"), {root}, {}, &problem)) << problem.toStdString();
        ASSERT_TRUE(writer.append({{journal::Kind::Trash, file, {}}}));
        ASSERT_TRUE(files::trash::moveToTrash(file, &location));
        EXPECT_TRUE(location.startsWith(disk + (shared ? QStringLiteral("/.Trash/") : QStringLiteral("/.Trash-"))))
            << location.toStdString();
        writer.close();
        fx::LogLines log;
        StopToken stop;
        ASSERT_TRUE(journal::undo(journal::lastUndoable(journals), log, stop));
        EXPECT_EQ(fx::readFile(file), "c");
        EXPECT_EQ(log.lines.last(), QStringLiteral("撤销完成：恢复1个，失败0个")) << log.lines.join('\n').toStdString();
    }
}

namespace {
struct Move {
    QString from, to;  // relative to the run's folder
};

// A run of moves as a job makes it: journalled first, then taken, the first `done` of them (all when
// negative); closed as its end or a kill leaves it. Returns its id.
QString movedRun(const QString& journals, const QString& root, const QList<Move>& moves, int done = -1) {
    journal::Writer writer;
    QString problem;
    EXPECT_TRUE(writer.open(journals, QStringLiteral("title-rename"), {root}, {}, &problem)) << problem.toStdString();
    QList<journal::Step> steps;
    for (const Move& m : moves) steps << journal::Step{journal::Kind::Move, root + u'/' + m.from, root + u'/' + m.to};
    EXPECT_TRUE(writer.append(steps));
    for (int i = 0; i < moves.size() && (done < 0 || i < done); ++i)
        EXPECT_TRUE(files::movePlanned(root + u'/' + moves[i].from, root + u'/' + moves[i].to));
    const QString id = QFileInfo(writer.path()).completeBaseName();
    writer.close();
    QThread::msleep(2);  // ids are times to the millisecond
    return id;
}

// Fills the disk holding folder to its last byte.
void fillUp(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray chunk(4096, 'f');
    for (qsizetype size = chunk.size(); size > 0; size /= 2)
        while (::write(fd, chunk.constData(), size_t(size)) == size) {
        }
    ::close(fd);
}

// The files of a folder with their bytes.
QMap<QString, QByteArray> contents(const QString& root) {
    QMap<QString, QByteArray> out;
    for (const QString& f : fx::tree(root)) out.insert(f, fx::readFile(root + u'/' + f));
    return out;
}

// Holds the lock an undo of the journal holds while it runs.
struct UndoLockHeld {
    explicit UndoLockHeld(const QString& journal)
        : fd(::open(QFile::encodeName(journal).constData(), O_RDWR | O_CLOEXEC)) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = (qint64(1) << 40) + 1;
        fl.l_len = 1;
        held = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    }
    ~UndoLockHeld() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
    bool held = false;
};
}  // namespace

// Undo refuses a run its writer still holds, a run another undo is at, and a journal it cannot lock,
// each with its own line; the history shows 运行中 only for the run really going.
TEST(Journal, UndoTellsARunningRunFromAnotherUndoAndFromALockItCannotTake) {
    QTemporaryDir tmp;
    const QString disk = tmp.path() + QStringLiteral("/disk");
    fx::Tmpfs fs(disk);
    const struct Case {
        const char* what;
        const char* says;
        const char* state;
    } cases[] = {
        {"its run is going", "这次处理仍在运行中，不能撤销：", "运行中"},
        {"another undo is at it", "另一个撤销正在恢复这次处理，请等它结束后再试：", "正在撤销"},
        {"its disk is read-only", "无法打开操作记录（", "未撤销"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool readOnly = QByteArray(c.what).contains("read-only");
        if (readOnly && !fs.ok()) continue;  // no disk of its own here
        const QString base = readOnly ? disk : tmp.path() + u'/' + QString::fromUtf8(c.what);
        const QString root = base + QStringLiteral("/m"), journals = base + QStringLiteral("/j");
        fx::writeFile(root + QStringLiteral("/a.mp4"), "a");
        std::unique_ptr<journal::Writer> running;
        std::unique_ptr<UndoLockHeld> undoing;
        if (QByteArray(c.what).contains("run is going")) {
            running = std::make_unique<journal::Writer>();
            QString problem;
            ASSERT_TRUE(running->open(journals, QStringLiteral("split"), {root}, {}, &problem));
            ASSERT_TRUE(running->append(
                {{journal::Kind::Move, root + QStringLiteral("/a.mp4"), root + QStringLiteral("/b.mp4")}}));
            ASSERT_TRUE(files::movePlanned(root + QStringLiteral("/a.mp4"), root + QStringLiteral("/b.mp4")));
        } else {
            movedRun(journals, root, {{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}});
        }
        const journal::RunInfo run = journal::listRuns(journals).value(0);
        if (QByteArray(c.what).contains("another undo")) {
            undoing = std::make_unique<UndoLockHeld>(run.path);
            ASSERT_TRUE(undoing->held);
        }
        if (readOnly) {
            ASSERT_TRUE(fs.setReadOnly(true));
        }

        EXPECT_EQ(journal::runState(journal::listRuns(journals).value(0)), QString::fromUtf8(c.state));
        fx::LogLines log;
        StopToken stop;
        EXPECT_FALSE(journal::undo(run, log, stop));
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines[0].startsWith(QString::fromUtf8(c.says))) << log.lines[0].toStdString();
        EXPECT_EQ(fx::tree(root), QStringList{QStringLiteral("b.mp4")});

        // Once the hold ends, the same undo goes through.
        running.reset();
        undoing.reset();
        if (readOnly) {
            ASSERT_TRUE(fs.setReadOnly(false));
        }
        EXPECT_TRUE(journal::undo(journal::findRun(journals, run.id), log, stop));
        EXPECT_EQ(fx::tree(root), QStringList{QStringLiteral("a.mp4")}) << log.lines.join('\n').toStdString();
    }
}

// Putting names back needs no free space: on a disk that is full, every file goes back and undo says its
// own note could not be saved. A later undo finds everything in place and counts nothing as restored.
TEST(Journal, UndoOnAFullDiskPutsEveryNameBack) {
    QTemporaryDir tmp;
    const QString disk = tmp.path() + QStringLiteral("/disk");
    fx::Tmpfs fs(disk, QStringLiteral("size=1m"));
    FX_NEED_TMPFS(fs);
    const QString root = disk + QStringLiteral("/m"), journals = disk + QStringLiteral("/j");
    QList<Move> moves;
    for (int i = 0; i < 20; ++i) {
        fx::writeFile(root + QStringLiteral("/%1.名字.mp4").arg(i), QByteArray::number(i));
        moves << Move{QStringLiteral("%1.名字.mp4").arg(i), QStringLiteral("名字%1.mp4").arg(i)};
    }
    const auto before = contents(root);
    const QString id = movedRun(journals, root, moves);
    fillUp(disk);

    fx::LogLines log;
    StopToken stop;
    EXPECT_TRUE(journal::undo(journal::findRun(journals, id), log, stop));
    EXPECT_EQ(contents(root), before);
    EXPECT_EQ(log.lines.filter(QStringLiteral("撤销状态无法保存")).size(), 1) << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.lines.last(), QStringLiteral("撤销完成：恢复20个，失败0个"));

    QFile::remove(disk + QStringLiteral("/filler"));
    log.lines.clear();
    EXPECT_EQ(journal::lastUndoable(journals).id, id);
    EXPECT_TRUE(journal::undo(journal::findRun(journals, id), log, stop));
    EXPECT_EQ(contents(root), before);
    EXPECT_EQ(log.lines.last(), QStringLiteral("撤销完成：恢复0个，失败0个，20个无需恢复（当时没有执行或已在原位）"));
}

// A run killed after 2 of its 5 moves: undo restores those 2 and counts the other 3 apart.
TEST(Journal, UndoCountsOnlyTheStepsThatHappened) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/m"), journals = tmp.path() + QStringLiteral("/j");
    QList<Move> moves;
    for (int i = 0; i < 5; ++i) {
        fx::writeFile(root + QStringLiteral("/%1.a.mp4").arg(i), QByteArray::number(i));
        moves << Move{QStringLiteral("%1.a.mp4").arg(i), QStringLiteral("a%1.mp4").arg(i)};
    }
    const auto before = contents(root);
    const QString id = movedRun(journals, root, moves, 2);
    fx::LogLines log;
    StopToken stop;
    EXPECT_TRUE(journal::undo(journal::findRun(journals, id), log, stop));
    EXPECT_EQ(contents(root), before);
    EXPECT_EQ(log.lines.last(), QStringLiteral("撤销完成：恢复2个，失败0个，3个无需恢复（当时没有执行或已在原位）"));
}

// Names swapped across two runs (run 1: a→c, b→x; run 2: c→b, x→a) come back in whatever order the
// runs are undone: the newer first, or the older while the newer still stands (the ring of names is
// freed through a temporary name, noted first, and the newer run then leaves those files alone), also
// after a kill in the middle of it.
TEST(Journal, NamesSwappedAcrossTwoRunsComeBackWhicheverRunIsUndoneFirst) {
    const struct Case {
        const char* what;
        bool olderFirst;
        bool killedAfterTheTemporaryName;
    } cases[] = {
        {"undo-last twice", false, false},
        {"the older run first", true, false},
        {"the older run first, killed after the temporary name", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString root = tmp.path() + QStringLiteral("/m"), journals = tmp.path() + QStringLiteral("/j");
        fx::writeFile(root + QStringLiteral("/a.mp4"), "A");
        fx::writeFile(root + QStringLiteral("/b.mp4"), "B");
        const QString first = movedRun(journals, root, {{"a.mp4", "c.mp4"}, {"b.mp4", "x.mp4"}});
        const QString second = movedRun(journals, root, {{"c.mp4", "b.mp4"}, {"x.mp4", "a.mp4"}});
        ASSERT_EQ(fx::readFile(root + QStringLiteral("/a.mp4")), "B");
        fx::LogLines log;
        StopToken stop;
        if (!c.olderFirst) {
            EXPECT_TRUE(journal::undo(journal::lastUndoable(journals), log, stop));
            EXPECT_TRUE(journal::undo(journal::lastUndoable(journals), log, stop));
        } else {
            if (c.killedAfterTheTemporaryName) {
                // What a kill leaves once the first file has its temporary name: both notes, then the rename.
                const QString temp = root + QStringLiteral("/.zelvor-swap-Kx7Q2a");
                QFile f1(journals + u'/' + first + QStringLiteral(".jsonl")),
                    f2(journals + u'/' + second + QStringLiteral(".jsonl"));
                ASSERT_TRUE(f1.open(QIODevice::Append) && f2.open(QIODevice::Append));
                f2.write(R"({"back":[0,")" + first.toUtf8() + "\"]}\n");
                f1.write(R"({"via":[0,")" + temp.toUtf8() + "\"]}\n");
                f1.close();
                f2.close();
                ASSERT_TRUE(files::moveBack(root + QStringLiteral("/b.mp4"), temp));
            }
            EXPECT_TRUE(journal::undo(journal::findRun(journals, first), log, stop));
            EXPECT_EQ(log.lines.last(), QStringLiteral("撤销完成：恢复2个，失败0个"))
                << log.lines.join('\n').toStdString();
            EXPECT_TRUE(journal::undo(journal::findRun(journals, second), log, stop));
            EXPECT_EQ(log.lines.last(),
                      QStringLiteral("撤销完成：恢复0个，失败0个，2个无需恢复（当时没有执行或已在原位）"));
        }
        EXPECT_EQ(contents(root), (QMap<QString, QByteArray>{{"a.mp4", "A"}, {"b.mp4", "B"}}))
            << log.lines.join('\n').toStdString();
        EXPECT_TRUE(journal::lastUndoable(journals).id.isEmpty());
    }
}

// A file a later run moved on is taken back from where that run put it.
TEST(Journal, UndoOfAnOlderRunTakesItsFileBackFromWhereALaterRunMovedIt) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/m"), journals = tmp.path() + QStringLiteral("/j");
    fx::writeFile(root + QStringLiteral("/1.a.mp4"), "a");
    QDir().mkpath(root + QStringLiteral("/sub"));
    const QString first = movedRun(journals, root, {{"1.a.mp4", "a.mp4"}});
    const QString second = movedRun(journals, root, {{"a.mp4", "sub/a.mp4"}});
    fx::LogLines log;
    StopToken stop;
    EXPECT_TRUE(journal::undo(journal::findRun(journals, first), log, stop));
    EXPECT_EQ(contents(root), (QMap<QString, QByteArray>{{"1.a.mp4", "a"}})) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(journal::undo(journal::findRun(journals, second), log, stop));
    EXPECT_EQ(contents(root), (QMap<QString, QByteArray>{{"1.a.mp4", "a"}}));
    EXPECT_EQ(log.lines.last(), QStringLiteral("撤销完成：恢复0个，失败0个，1个无需恢复（当时没有执行或已在原位）"));
}

// A crop on a full disk gives back each picture it could not write, and the note that says so may be
// what the full disk refuses. Undo still knows the picture in its place as the one the run found (the
// trash only renamed it) and leaves it alone instead of reporting it lost.
TEST(Journal, APictureGivenBackIsLeftAloneAlsoWhenTheNoteSayingSoWasLost) {
    QTemporaryDir tmp;
    fx::EnvVar home("HOME", tmp.path() + QStringLiteral("/home"));
    fx::EnvVar dataHome("XDG_DATA_HOME", tmp.path() + QStringLiteral("/home/share"));
    const QString root = tmp.path() + QStringLiteral("/m");
    const QString a = fx::writeFile(root + QStringLiteral("/a.jpg"), "original a");
    const QString b = fx::writeFile(root + QStringLiteral("/b.jpg"), "original b");
    Form form{ControlTable{}};
    fx::LogLines log;
    StopToken stop;
    AppContext app;
    app.dataRoot = tmp.path() + QStringLiteral("/data");
    JobContext ctx{form, log, stop, app};
    {
        journal::Discarder originals(ctx, QStringLiteral("watermark"), {root}, {}, true);
        ASSERT_TRUE(originals.discard(a));
        ASSERT_TRUE(files::writeNewFile(a, "cropped a"));
        ASSERT_TRUE(originals.discard(b));
        originals.giveBack(b);  // its cropped picture could not be written
    }
    ASSERT_EQ(fx::readFile(b), "original b");
    const journal::RunInfo run = journal::lastUndoable(journal::journalFolder(app));
    QByteArray lines = fx::readFile(run.path);
    ASSERT_TRUE(lines.endsWith("{\"failed\":[1]}\n")) << lines.toStdString();
    lines.chop(QByteArrayLiteral("{\"failed\":[1]}\n").size());
    fx::writeFile(run.path, lines);

    ASSERT_TRUE(journal::undo(run, log, stop));
    EXPECT_EQ(fx::readFile(a), "original a");
    EXPECT_EQ(fx::readFile(b), "original b");
    EXPECT_TRUE(log.lines.filter(QStringLiteral("恢复失败")).isEmpty()) << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.lines.last(), QStringLiteral("撤销完成：恢复1个，失败0个，1个无需恢复（当时没有执行或已在原位）"));
}

namespace {
// What a folder holds, down to the nanosecond of each file's last change (ctime moves with any write,
// also one that keeps the size and puts the modification time back).
QStringList stamps(const QString& folder) {
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        struct stat st {};
        ::lstat(QFile::encodeName(folder + u'/' + name).constData(), &st);
        out << QStringLiteral("%1 %2 %3.%4 %5.%6")
                   .arg(name)
                   .arg(qlonglong(st.st_size))
                   .arg(qlonglong(st.st_mtim.tv_sec))
                   .arg(qlonglong(st.st_mtim.tv_nsec))
                   .arg(qlonglong(st.st_ctim.tv_sec))
                   .arg(qlonglong(st.st_ctim.tv_nsec));
    }
    return out;
}

// A journal written by hand with the given body; id sorts by age.
QString runWith(const QString& journals, int age, const QString& root, const QByteArray& body) {
    return writeJournal(journals, QStringLiteral("20260101-100000-%1").arg(age, 3, 10, QLatin1Char('0')), root, body);
}
}  // namespace

// The history tells a running run and one being undone by their locks, and neither the listing nor
// its lock test writes anything: no lock file, no byte, not even a changed time on a journal.
TEST(Journal, TheHistoryAndItsLockTestWriteNothing) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/m"), journals = tmp.path() + QStringLiteral("/j");
    fx::writeFile(root + QStringLiteral("/a.mp4"), "a");
    const QString done = movedRun(journals, root, {{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}});
    journal::Writer running;
    QString problem;
    ASSERT_TRUE(running.open(journals, QStringLiteral("split"), {root}, {}, &problem));
    ASSERT_TRUE(
        running.append({{journal::Kind::Move, root + QStringLiteral("/b.mp4"), root + QStringLiteral("/c.mp4")}}));
    const UndoLockHeld undoing(journals + u'/' + done + QStringLiteral(".jsonl"));
    ASSERT_TRUE(undoing.held);
    const QStringList before = stamps(journals);

    const QList<journal::RunInfo> runs = journal::listRuns(journals);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(journal::runState(runs[0]), QStringLiteral("运行中"));
    EXPECT_EQ(journal::runState(runs[1]), QStringLiteral("正在撤销"));
    EXPECT_EQ(journal::runState(journal::findRun(journals, done)), QStringLiteral("正在撤销"));
    EXPECT_TRUE(journal::lastUndoable(journals).running);
    EXPECT_EQ(stamps(journals), before);
}

// undo-last goes from the newest run down and takes the first that still has something to undo: a run
// undone in full is passed, one whose undo left failures is taken again, a journal without a step or
// with a damaged header is passed, and the damaged ones passed are named, newest first. An undo note
// that cannot be read counts as none.
TEST(Journal, UndoLastTakesTheNewestRunWithSomethingLeftAndNamesTheDamagedBeforeIt) {
    enum State { Plain, Undone, Partly, Damaged, Empty, BadNote };
    const struct Case {
        const char* what;
        QList<State> runs;  // oldest first
        int taken;          // index into runs, -1 for none
        QList<int> named;   // the damaged ones named, newest first
    } cases[] = {
        {"the newest", {Plain, Plain}, 1, {}},
        {"past an undone run and a damaged one", {Plain, Undone, Damaged}, 0, {2}},
        {"a run whose undo left failures", {Plain, Partly, Undone}, 1, {}},
        {"past a journal without steps", {Plain, Empty}, 0, {}},
        {"an undo note that cannot be read", {Plain, BadNote}, 1, {}},
        {"older damage is not named", {Damaged, Plain, Damaged}, 1, {2}},
        {"nothing left", {Undone, Damaged, Undone, Damaged}, -1, {3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString root = tmp.path() + QStringLiteral("/m"), journals = tmp.path() + QStringLiteral("/j");
        QStringList paths;
        for (int i = 0; i < c.runs.size(); ++i) {
            const State s = c.runs[i];
            QString path = runWith(journals, i, root, s == Empty ? QByteArray() : moveLine(root + "/a", root + "/b"));
            if (s == Damaged) fx::writeFile(path, R"({"journal":1,"job":"spl)");
            const QString note = path.chopped(6) + QStringLiteral(".undone");
            if (s == Undone || s == Damaged) fx::writeFile(note, R"({"undone":"2026-01-01T11:00:00","failed":[]})");
            if (s == Partly) fx::writeFile(note, R"({"undone":"2026-01-01T11:00:00","failed":[0]})");
            if (s == BadNote) fx::writeFile(note, "");
            paths << path;
        }
        QStringList named;
        const journal::RunInfo run =
            journal::lastUndoable(journals, [&](const journal::RunInfo& d) { named << d.path; });
        EXPECT_EQ(run.path, c.taken < 0 ? QString() : paths[c.taken]);
        QStringList expected;
        for (int i : c.named) expected << paths[i];
        EXPECT_EQ(named, expected);
        if (c.taken >= 0) {
            EXPECT_EQ(run.steps, 1);
        }
    }
}

// The history reads many journals at once: each shows what reading it alone gives, in the order of
// the folder, newest first, whatever its lines (a cut one, a bad one among good ones, notes, lines in
// another spelling, a damaged header).
TEST(Journal, TheHistoryOfManyRunsShowsWhatEachJournalSaysInOrder) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/素材"), journals = tmp.path() + QStringLiteral("/j");
    const QByteArray r = root.toUtf8();
    const QByteArray bodies[] = {
        moveLine(root + "/a", root + "/b") + moveLine(root + "/c", root + "/d"),
        moveLine(root + "/a", root + "/b") + R"({"move":[")" + r + R"(/c",")",
        moveLine(root + "/a", root + "/b") + R"({"move":["/etc/passwd",")" + r + "/p\"]}\n" +
            moveLine(root + "/c", root + "/d"),
        R"({"trash":[")" + r + R"(/t.jpg",""]})" + "\n" + R"({"failed":[0]})" + "\n" + R"({"mkdir":[")" + r + "\"]}\n",
        R"({ "move" : [")" + r + R"(/\u957f", ")" + r + R"(/x"] })" + "\n",
        {},
    };
    QStringList paths;
    for (int i = 0; i < 40; ++i) {
        paths.prepend(runWith(journals, i, root, bodies[i % std::size(bodies)]));
        if (i % 7 == 3) fx::writeFile(paths.first(), "{\"journal\":1}");
        if (i % 5 == 1) fx::writeFile(paths.first().chopped(6) + QStringLiteral(".undone"), R"({"failed":[1]})");
    }
    const QList<journal::RunInfo> runs = journal::listRuns(journals);
    ASSERT_EQ(runs.size(), paths.size());
    for (int i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        const journal::RunInfo alone = journal::read(paths[i]).info;
        EXPECT_EQ(runs[i].path, paths[i]);
        EXPECT_EQ(runs[i].id, alone.id);
        EXPECT_EQ(runs[i].job, alone.job);
        EXPECT_EQ(runs[i].folders, alone.folders);
        EXPECT_EQ(runs[i].steps, alone.steps);
        EXPECT_EQ(runs[i].damaged, alone.damaged);
        EXPECT_EQ(runs[i].problem, alone.problem);
        EXPECT_EQ(journal::runState(runs[i]), journal::runState(alone));
        EXPECT_EQ(journal::describeRun(runs[i]), journal::describeRun(alone));
    }
}
