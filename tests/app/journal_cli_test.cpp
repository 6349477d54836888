// zelvor-cli and the operation journal: dry runs, history, undo, and undo after a killed run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>

#include "images/covers.h"
#include "images/watermark.h"
#include "journal/reader.h"
#include "materials/name_tools.h"
#include "materials/quick_copy.h"
#include "materials/sorting.h"
#include "shell/windows.h"
#include "support/fixtures.h"
#include "support/loopback_server.h"
#include "support/mounts.h"
#include "titles/title_library.h"
#include "video/video_tools.h"

namespace {
QString cli() {
    return fx::toolPath(QStringLiteral("zelvor-cli"));
}

QStringList linesOf(const QByteArray& out) {
    return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
}

// A data root and a material folder side by side.
struct Workspace {
    QTemporaryDir dir;
    QString root() const { return dir.path() + QStringLiteral("/root"); }
    QString at(const QString& rel) const { return dir.path() + QStringLiteral("/w/") + rel; }
    QString journals() const { return root() + QStringLiteral("/data/操作记录"); }
    QStringList env() const { return {"ZELVOR_DATA_ROOT=" + root()}; }
    QByteArray cli(QStringList args, int* code) const { return fx::run(::cli(), args, code, env()); }
    // Every file of the material side with its digest.
    QMap<QString, QByteArray> snapshot() const {
        QMap<QString, QByteArray> files;
        for (const QString& rel : fx::tree(dir.path() + QStringLiteral("/w")))
            files.insert(rel, QCryptographicHash::hash(fx::readFile(at(rel)), QCryptographicHash::Md5));
        return files;
    }
};

TEST(JournalCli, ADryRunTouchesNothingAndPrintsTheStepsTheRealRunThenTakes) {
    const struct Case {
        const char* job;
        QStringList files;
        QStringList sets;  // "@" stands for the material side's folder
    } cases[] = {
        {"strip-leading", {"m/1.a.mp4", "m/2.b.mp4", "m/b.mp4"}, {nametools::kFolderBox + "=@m"}},
        {"strip-trailing", {"m/a_1.mp4", "m/c\td_2.mp4"}, {nametools::kFolderBox + "=@m"}},
        {"near-dups", {"m/a.mp4", "m/ab.mp4", "m/s/abc.mp4", "m/重复文件/abc.mp4"}, {nametools::kFolderBox + "=@m"}},
        {"clean-symbols", {"m/😀x.mp4", "m/y🎉.jpg"}, {nametools::kFolderBox + "=@m"}},
        {"split",
         {"m/a.mp4", "m/b.mp4", "m/c.png", "p/1/b.mp4", "p/2/.keep"},
         {sorting::kSplitMaterialBox + "=@m", sorting::kSplitParentBox + "=@p", sorting::kSplitCountBox + "=2",
          sorting::kSplitExistingRadio + "=真"}},
        {"classify",
         {"m/😀e.mp4", "m/s/f.png", "m/t/f.png"},
         {sorting::kClassifyFolderBox + "=@m", sorting::kClassifyTargetBox + "=@t", sorting::kDamagedRadio + "=真"}},
        // A taken title and an unusable one are skipped in the plan as in the run.
        {"title-rename",
         {"m/1.mp4", "m/2.mp4", "m/3.mp4", "m/标题一.mp4"},
         {titles::kVideoFolderBox + "=@m", titles::kLibraryBox + "=标题一\\n.\\n标题二\\n3\\n1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        Workspace w;
        for (const QString& f : c.files)
            fx::writeFile(w.at(f), f.endsWith(QStringLiteral(".mp4")) ? QByteArray() : f.toUtf8());
        QStringList args{"run", c.job};
        for (QString s : c.sets) args << "--set" << s.replace('@', w.at({}));
        const auto before = w.snapshot();
        int code = -1;
        const QStringList dry = linesOf(w.cli(args + QStringList{"--dry-run"}, &code));
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(dry.isEmpty());
        EXPECT_EQ(w.snapshot(), before);
        EXPECT_FALSE(QFileInfo::exists(w.journals()));

        w.cli(args, &code);
        EXPECT_EQ(code, 0);
        const QList<journal::RunInfo> runs = journal::listRuns(w.journals());
        ASSERT_EQ(runs.size(), 1);
        QStringList real;
        for (const journal::Step& s : journal::read(runs[0].path).steps) real << journal::dryRunLine(s);
        EXPECT_EQ(dry, real);
        EXPECT_NE(w.snapshot(), before);
    }
}

// The crop replaces each picture, the cover job a picture named like its video, and transcode sends each
// source to the trash: the dry run names them, and the real run (with a trash under a temporary home)
// journals the same.
TEST(JournalCli, ADryRunOfTheCropCoversAndTranscodeNamesWhatTheRunThenReplacesOrTrashes) {
    Workspace w;
    // The image service of the cover job: every prompt gets the one picture.
    QImage cover(40, 60, QImage::Format_RGB32);
    cover.fill(Qt::darkYellow);
    QByteArray coverJpeg;
    QBuffer buffer(&coverJpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(cover.save(&buffer, "JPEG"));
    fx::LoopbackServer images([&](const fx::HttpRequest& r) {
        if (r.path() == "/gen") return fx::HttpResponse{200, {}, R"({"originUrl":")" + images.url() + R"(/c.jpg"})"};
        return fx::HttpResponse{200, {{"Content-Type", "image/jpeg"}}, coverJpeg.toStdString()};
    });
    const QStringList env = w.env() + QStringList{"HOME=" + w.at("home"), "XDG_DATA_HOME=" + w.at("home/share"),
                                                  "ZELVOR_IMAGE_PROVIDER=plain",
                                                  "ZELVOR_IMAGE_URL=" + QString::fromStdString(images.url()) + "/gen"};
    QDir().mkpath(w.at("home/share"));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QDir().mkpath(w.at("pics/sub"));
    ASSERT_TRUE(picture.save(w.at("pics/a.jpg")) && picture.save(w.at("pics/sub/b.png")));
    int code = -1;
    QDir().mkpath(w.at("clips"));
    QDir().mkpath(w.at("videos"));
    for (const char* clip : {"clips/c.mp4", "videos/has-picture.mp4", "videos/new.mp4"}) {
        fx::run(QStringLiteral("ffmpeg"),
                {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1",
                 "-pix_fmt", "yuv420p", w.at(clip)},
                &code);
        ASSERT_EQ(code, 0);
    }
    ASSERT_TRUE(picture.save(w.at("videos/has-picture.jpg")));
    const struct Case {
        const char* job;
        QStringList sets;
        QStringList expected;  // relative to the material side
    } cases[] = {
        {"watermark", {watermark::kFolderBox + "=@pics"}, {"replace\t@pics/a.jpg", "replace\t@pics/sub/b.png"}},
        {"covers",
         {covers::kFolderBox + "=@videos", covers::kIntervalBox + "=0"},
         {"replace\t@videos/has-picture.jpg"}},
        {"transcode",
         {video::kSourceBox + "=@clips", video::kOutputBox + "=@out", video::kFormatBox + "=mkv",
          video::kDeleteCheck + "=真"},
         {"trash\t@clips/c.mp4"}},
    };
    QDir().mkpath(w.at("out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        QStringList args{"run", c.job}, expected;
        for (QString s : c.sets) args << "--set" << s.replace('@', w.at({}));
        for (QString e : c.expected) expected << e.replace('@', w.at({}));
        const auto before = w.snapshot();
        const QStringList dry = linesOf(fx::run(cli(), args + QStringList{"--dry-run"}, &code, env));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(dry, expected);
        EXPECT_EQ(w.snapshot(), before);

        fx::run(cli(), args, &code, env);
        EXPECT_EQ(code, 0);
        const QList<journal::RunInfo> runs = journal::listRuns(w.journals());
        ASSERT_FALSE(runs.isEmpty());
        QStringList real;
        for (const journal::Step& s : journal::read(runs[0].path).steps) real << journal::dryRunLine(s);
        // The crop works on several pictures at once, so its journal holds them in the order they finished.
        real.sort();
        EXPECT_EQ(real, expected);
        EXPECT_EQ(runs[0].job, QString::fromUtf8(c.job));
    }
}

TEST(JournalCli, OnlyJobsThatMoveFilesHaveADryRun) {
    Workspace w;
    int code = -1;
    const QByteArray out =
        w.cli({"run", "copy-video", "--set", quickcopy::kFolderBox + "=" + w.at("m"), "--dry-run"}, &code);
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(out.isEmpty());
}

TEST(JournalCli, HistoryListsRunsAndUndoAsksOnceThenBringsTheFilesBack) {
    Workspace w;
    fx::writeFile(w.at("m/1.a.mp4"), "a");
    int code = -1;
    w.cli({"run", "strip-leading", "--set", nametools::kFolderBox + "=" + w.at("m")}, &code);
    ASSERT_TRUE(fx::exists(w.at("m/a.mp4")));

    QStringList history = linesOf(w.cli({"history"}, &code));
    ASSERT_EQ(history.size(), 1);
    QStringList fields = history[0].split('\t');
    ASSERT_EQ(fields.size(), 6) << history[0].toStdString();
    const QString id = fields[0];
    EXPECT_EQ(fields.mid(1, 1) + fields.mid(3), (QStringList{"strip-leading", w.at("m"), "1", "未撤销"}));

    // Without --yes the question is answered Cancel and nothing moves.
    QStringList out = linesOf(w.cli({"run", "undo-last"}, &code));
    EXPECT_TRUE(out.filter("ask: 撤销操作: 撤销这次处理的 1 个步骤？").size() == 1) << out.join('\n').toStdString();
    EXPECT_EQ(out.filter("已取消撤销").size(), 1);
    EXPECT_TRUE(fx::exists(w.at("m/a.mp4")));

    // `undo` given a journal id undoes that run (without one it is the AI rename's undo).
    out = linesOf(w.cli({"run", "undo", "--set", windows::quickWindow::kUndoIdBox + "=" + id, "--yes"}, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fx::readFile(w.at("m/1.a.mp4")), "a");
    EXPECT_TRUE(out.filter("撤销完成：恢复1个，失败0个").size() == 1) << out.join('\n').toStdString();
    EXPECT_TRUE(linesOf(w.cli({"history"}, &code)).value(0).endsWith("\t已撤销"));

    // Nothing left to undo; an unknown id is refused.
    EXPECT_EQ(linesOf(w.cli({"run", "undo-last", "--yes"}, &code)).filter("没有可以撤销的操作").size(), 1);
    w.cli({"run", "undo-run", "--set", windows::quickWindow::kUndoIdBox + "=../x", "--yes"}, &code);
    EXPECT_EQ(code, 1);
}

// A run killed at several points of its work: undo then brings every file back with its bytes, and
// nothing is left under another name.
TEST(JournalCli, UndoAfterAKillBringsEveryFileBack) {
    constexpr int kFiles = 600;
    for (const int killAfterMoves : {0, 150, 450}) {
        SCOPED_TRACE(killAfterMoves);
        Workspace w;
        for (int i = 1; i <= kFiles; ++i)
            fx::writeFile(w.at(QStringLiteral("m/名字%1_%1.mp4").arg(i)),
                          QByteArray::number(i * 7919).repeated(i % 50 + 1));
        const auto before = w.snapshot();
        const auto moved = [&] { return kFiles - int(QDir(w.at("m")).entryList({"*_*.mp4"}, QDir::Files).size()); };

        // The run's output goes into a pipe of one page that this test reads: strip-trailing writes a line
        // after each rename and waits while the pipe is full, so it is never more than a few renames ahead
        // of the lines read, however fast it renames.
        const QByteArray fifo = QFile::encodeName(w.dir.path() + QStringLiteral("/out.fifo"));
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        const int out = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(out, 0);
        ::fcntl(out, F_SETPIPE_SZ, 4096);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZELVOR_DATA_ROOT", w.root());
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QString::fromLocal8Bit(fifo));
        p.start(cli(), {"run", "strip-trailing", "--set", nametools::kFolderBox + "=" + w.at("m")});
        ASSERT_TRUE(p.waitForStarted());
        int renameLines = 0;
        QByteArray pending;
        const auto readLines = [&] {
            char buf[512];
            for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) pending.append(buf, n);
            for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
                if (pending.left(end).contains("改名：")) ++renameLines;
        };
        // Killed once the journal holds its steps and that many renames were reported.
        const auto reached = [&] {
            const QStringList names = QDir(w.journals()).entryList({"*.jsonl"}, QDir::Files);
            if (names.isEmpty() || fx::readFile(w.journals() + '/' + names[0]).count('\n') < 2) return false;
            while (renameLines < killAfterMoves) {
                const int was = renameLines;
                readLines();
                if (renameLines == was) return false;
            }
            return true;
        };
        ASSERT_TRUE(fx::eventually([&] { return reached() || p.state() != QProcess::Running; }, 60000));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        ::close(out);
        ASSERT_EQ(p.exitStatus(), QProcess::CrashExit) << "the run ended before it could be killed";
        EXPECT_GE(moved(), killAfterMoves);
        EXPECT_LT(moved(), kFiles);

        int code = -1;
        const QStringList undone = linesOf(w.cli({"run", "undo-last", "--yes"}, &code));
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(undone.filter("失败0个").size() == 1) << undone.join('\n').toStdString();
        EXPECT_TRUE(w.snapshot() == before);
    }
}
}  // namespace

namespace {
// Runs zelvor-cli to its end within ms; a run still going then is killed and reported (code -2).
QByteArray runWithin(const QStringList& args, const QStringList& env, int* code, int ms = 30000) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    p.start(cli(), args);
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        *code = -2;
        return p.readAllStandardOutput();
    }
    *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// A trash and a data root of the test's own.
QStringList trashEnv(const Workspace& w) {
    QDir().mkpath(w.at("home/share"));
    return w.env() + QStringList{"HOME=" + w.at("home"), "XDG_DATA_HOME=" + w.at("home/share")};
}

QImage stripes(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 7 + y * 3) & 0xff, (y * 5) & 0xff, (x ^ y) & 0xff));
    return img;
}
}  // namespace

// A picture whose name leaves no room for ".trashinfo" (82 × "长" + "x.jpg", 251 bytes) made the crop hang
// in the trash for good, deaf to stop and SIGTERM. Now the crop ends, each original is in the trash under
// a name that fits, and undo brings them all back.
TEST(JournalCli, TheCropOfPicturesWithLongAndOddNamesEndsAndUndoBringsTheOriginalsBack) {
    Workspace w;
    const QStringList env = trashEnv(w);
    const QStringList names{"a.jpg", QStringLiteral("长").repeated(82) + "x.jpg", "a%20b.jpg", "c d#e.jpg"};
    QDir().mkpath(w.at("pics"));
    for (const QString& n : names) ASSERT_TRUE(stripes(64, 48).save(w.at("pics/" + n))) << n.toStdString();
    const auto pictures = [&] {
        QMap<QString, QByteArray> files;
        for (const QString& f : fx::tree(w.at("pics"))) files.insert(f, fx::readFile(w.at("pics/" + f)));
        return files;
    };
    const auto before = pictures();
    int code = -1;
    const QStringList out =
        linesOf(runWithin({"run", "watermark", "--set", watermark::kFolderBox + "=" + w.at("pics")}, env, &code));
    ASSERT_EQ(code, 0) << "the crop did not end:\n" << out.join('\n').toStdString();
    EXPECT_EQ(out.filter("图片去水印完成").size(), 1) << out.join('\n').toStdString();
    const QStringList trashed = fx::tree(w.at("home/share/Trash/files"));
    EXPECT_EQ(trashed.size(), names.size());
    for (const QString& t : trashed) EXPECT_LE(QFile::encodeName(t).size() + 10, 255) << t.toStdString();
    EXPECT_NE(pictures(), before);

    // Undo puts the originals back and the cropped pictures in the trash in their place.
    const QStringList undone = linesOf(runWithin({"run", "undo-last", "--yes"}, env, &code));
    EXPECT_EQ(undone.filter(QStringLiteral("撤销完成：恢复%1个，失败0个").arg(names.size())).size(), 1)
        << undone.join('\n').toStdString();
    EXPECT_EQ(pictures(), before);
    const QStringList cropped = fx::tree(w.at("home/share/Trash/files"));
    EXPECT_EQ(cropped.size(), names.size());
    for (const QString& f : cropped)
        EXPECT_FALSE(before.values().contains(fx::readFile(w.at("home/share/Trash/files/" + f))));
}

// A crop that fills the disk: each picture it could not write is given back. Undo then brings back the
// originals of the cropped ones, counts only those, and reports no picture that is in place as lost.
TEST(JournalCli, UndoAfterACropThatFilledTheDiskBringsBackWhatWasCroppedAndNothingElse) {
    Workspace w;
    fx::Tmpfs fs(w.at("disk"), QStringLiteral("size=2m"));
    FX_NEED_TMPFS(fs);
    // Data root and pictures on the small disk; its own trash (.Trash-UID) takes the originals.
    QDir().mkpath(w.at("home/share"));
    const QStringList env{"ZELVOR_DATA_ROOT=" + w.at("disk/root"), "HOME=" + w.at("home"),
                          "XDG_DATA_HOME=" + w.at("home/share")};
    QRandomGenerator rng(11);
    QImage noise(160, 160, QImage::Format_RGB32);
    QDir().mkpath(w.at("disk/pics"));
    for (int i = 0; i < 24; ++i) {
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, rng.generate() | 0xff000000u);
        // Long names make long journal lines, so the notes of a full disk's failures need room of their own.
        ASSERT_TRUE(noise.save(
            w.at(QStringLiteral("disk/pics/%1%2.png").arg(i, 2, 10, QLatin1Char('0')).arg(QString(70, u'图')))));
    }
    QMap<QString, QByteArray> originals;
    for (const QString& f : fx::tree(w.at("disk/pics"))) originals.insert(f, fx::readFile(w.at("disk/pics/" + f)));
    // Room left for about three cropped pictures.
    const qint64 picture = originals.first().size();
    QByteArray filler(qMax<qint64>(0, QStorageInfo(w.at("disk")).bytesAvailable() - 3 * picture), 'f');
    fx::writeFile(w.at("disk/filler"), filler);

    int code = -1;
    const QStringList out = linesOf(
        runWithin({"run", "watermark", "--set", watermark::kFolderBox + "=" + w.at("disk/pics")}, env, &code));
    ASSERT_EQ(code, 0) << out.join('\n').toStdString();
    int cropped = 0;
    for (auto it = originals.cbegin(); it != originals.cend(); ++it)
        if (fx::readFile(w.at("disk/pics/" + it.key())) != it.value()) ++cropped;
    ASSERT_GT(cropped, 0) << out.join('\n').toStdString();
    ASSERT_LT(cropped, originals.size()) << "the disk did not fill up";
    EXPECT_EQ(out.filter("保存失败").size(), originals.size() - cropped) << out.join('\n').toStdString();

    const QStringList undone = linesOf(runWithin({"run", "undo-last", "--yes"}, env, &code));
    EXPECT_TRUE(undone.filter("原件已不在").isEmpty()) << undone.join('\n').toStdString();
    EXPECT_EQ(undone.filter(QStringLiteral("撤销完成：恢复%1个，失败0个").arg(cropped)).size(), 1)
        << undone.join('\n').toStdString();
    for (auto it = originals.cbegin(); it != originals.cend(); ++it)
        EXPECT_EQ(fx::readFile(w.at("disk/pics/" + it.key())), it.value()) << it.key().toStdString();
}

// What a crop killed in the middle leaves under a temporary name (.zelvor-move-XXXXXX, held by nobody) is
// removed by the undo of that run, and by the next crop of the folder.
TEST(JournalCli, TheTemporariesOfAKilledCropGoWithItsUndoAndWithTheNextCrop) {
    Workspace w;
    const QStringList env = trashEnv(w);
    QDir().mkpath(w.at("pics/sub"));
    ASSERT_TRUE(stripes(64, 48).save(w.at("pics/sub/a.jpg")));
    const QStringList crop{"run", "watermark", "--set", watermark::kFolderBox + "=" + w.at("pics")};
    int code = -1;
    runWithin(crop, env, &code);
    ASSERT_EQ(code, 0);
    const QString leftover = w.at("pics/sub/.zelvor-move-Ab12Cd");
    fx::writeFile(leftover, "part of a picture");
    const QStringList undone = linesOf(runWithin({"run", "undo-last", "--yes"}, env, &code));
    EXPECT_EQ(undone.filter("撤销完成：恢复1个，失败0个").size(), 1) << undone.join('\n').toStdString();
    EXPECT_FALSE(fx::exists(leftover));

    fx::writeFile(leftover, "part of a picture");
    const QStringList again = linesOf(runWithin(crop, env, &code));
    EXPECT_FALSE(fx::exists(leftover));
    EXPECT_EQ(again.filter("已清理上次中断留下的临时文件：1个").size(), 1) << again.join('\n').toStdString();
    EXPECT_EQ(fx::tree(w.at("pics")), QStringList{"sub/a.jpg"});
}

// history reads only the journals this program wrote, each with a bound: a link (to /dev/zero), a pipe
// or a file larger than any journal is never read through. A journal whose header is cut or too long
// shows as damaged in the history, and undo-last names it before it undoes the run below it.
TEST(JournalCli, HistoryReadsOnlyRealJournalsWithABoundAndNamesTheDamagedOnes) {
    Workspace w;
    fx::writeFile(w.at("m/1.a.mp4"), "a");
    int code = -1;
    w.cli({"run", "strip-leading", "--set", nametools::kFolderBox + "=" + w.at("m")}, &code);
    ASSERT_TRUE(fx::exists(w.at("m/a.mp4")));
    const QString j = w.journals() + '/';
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(j + "20990101-000000-000.jsonl").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(j + "20990101-000000-001.jsonl").constData(), 0600), 0);
    QFile huge(j + "20990101-000000-002.jsonl");
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(300) << 20));  // sparse: costs no disk
    huge.close();
    fx::writeFile(j + "20990101-000000-003.jsonl", R"({"journal":1,"id":"20990101-000000-003","job":"spl)");
    fx::writeFile(j + "20990101-000000-004.jsonl", R"({"journal":1,"job":")" + QByteArray(70 * 1024, 'x') + "\"}\n");

    const QStringList history = linesOf(runWithin({"history"}, w.env(), &code, 20000));
    ASSERT_EQ(code, 0) << "history did not end";
    ASSERT_EQ(history.size(), 4) << history.join('\n').toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(history[i].startsWith(QStringLiteral("20990101-000000-00%1\t?\t").arg(4 - i)))
            << history[i].toStdString();
        EXPECT_TRUE(history[i].endsWith("\t0\t已损坏，无法撤销")) << history[i].toStdString();
    }
    EXPECT_TRUE(history[3].endsWith("\t1\t未撤销")) << history[3].toStdString();

    QStringList out = linesOf(runWithin({"run", "undo-last", "--yes"}, w.env(), &code));
    EXPECT_EQ(out.filter("已损坏").size(), 3) << out.join('\n').toStdString();
    EXPECT_EQ(out.filter("超过256MB").size(), 1) << out.join('\n').toStdString();
    EXPECT_EQ(out.filter("撤销完成：恢复1个，失败0个").size(), 1) << out.join('\n').toStdString();
    EXPECT_EQ(fx::readFile(w.at("m/1.a.mp4")), "a");
    out = linesOf(runWithin({"run", "undo-last", "--yes"}, w.env(), &code));
    EXPECT_EQ(out.filter("已损坏").size(), 3);
    EXPECT_EQ(out.filter("没有可以撤销的操作").size(), 1);
    out = linesOf(runWithin(
        {"run", "undo", "--set", windows::quickWindow::kUndoIdBox + "=20990101-000000-003", "--yes"}, w.env(), &code));
    EXPECT_EQ(out.filter("操作记录20990101-000000-003已损坏（开头不完整），无法撤销").size(), 1)
        << out.join('\n').toStdString();
}
