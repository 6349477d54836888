// zelvor-cli and the operation journal: dry runs, history, undo, and undo after a killed run.
#include <gtest/gtest.h>
#include <signal.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "services/journal.h"
#include "support/fixtures.h"
#include "support/loopback_server.h"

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
        {"strip-leading", {"m/1.a.mp4", "m/2.b.mp4", "m/b.mp4"}, {"编辑框_待处理素材1=@m"}},
        {"strip-trailing", {"m/a_1.mp4", "m/c\td_2.mp4"}, {"编辑框_待处理素材1=@m"}},
        {"near-dups", {"m/a.mp4", "m/ab.mp4", "m/s/abc.mp4", "m/重复文件/abc.mp4"}, {"编辑框_待处理素材1=@m"}},
        {"clean-symbols", {"m/😀x.mp4", "m/y🎉.jpg"}, {"编辑框_待处理素材1=@m"}},
        {"split",
         {"m/a.mp4", "m/b.mp4", "m/c.png", "p/1/b.mp4", "p/2/.keep"},
         {"编辑框_素材=@m", "编辑框_文件夹=@p", "编辑框_数量=2", "单选框_素材分类_已经存在子目录=真"}},
        {"classify",
         {"m/😀e.mp4", "m/s/f.png", "m/t/f.png"},
         {"编辑框_素材_分辨率分类=@m", "编辑框_素材_分辨率分类保存目录=@t", "单选框_分辨率分类_损坏=真"}},
        // A taken title and an unusable one are skipped in the plan as in the run.
        {"title-rename",
         {"m/1.mp4", "m/2.mp4", "m/3.mp4", "m/标题一.mp4"},
         {"编辑框_待改名素材目录=@m", "编辑框_标题裂变_标题库=标题一\\n.\\n标题二\\n3\\n1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        Workspace w;
        for (const QString& f : c.files) fx::writeFile(w.at(f), f.endsWith(QStringLiteral(".mp4")) ? QByteArray() : f.toUtf8());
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
        {"watermark", {"编辑框_图片处理_去水印目录=@pics"}, {"replace\t@pics/a.jpg", "replace\t@pics/sub/b.png"}},
        {"covers", {"编辑框_待制作封面图目录=@videos", "编辑框_ai生图间隔秒1=0"}, {"replace\t@videos/has-picture.jpg"}},
        {"transcode",
         {"编辑框_待转码素材目录=@clips", "编辑框_万能转码成品=@out", "编辑框_万能转码输出格式=mkv",
          "选择框_转码_删除原素材=真"},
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
    const QByteArray out = w.cli({"run", "copy-video", "--set", "编辑框_待选取视频素材目录=" + w.at("m"), "--dry-run"}, &code);
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(out.isEmpty());
}

TEST(JournalCli, HistoryListsRunsAndUndoAsksOnceThenBringsTheFilesBack) {
    Workspace w;
    fx::writeFile(w.at("m/1.a.mp4"), "a");
    int code = -1;
    w.cli({"run", "strip-leading", "--set", "编辑框_待处理素材1=" + w.at("m")}, &code);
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
    out = linesOf(w.cli({"run", "undo", "--set", "编辑框_撤销记录=" + id, "--yes"}, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fx::readFile(w.at("m/1.a.mp4")), "a");
    EXPECT_TRUE(out.filter("撤销完成：恢复1个，失败0个").size() == 1) << out.join('\n').toStdString();
    EXPECT_TRUE(linesOf(w.cli({"history"}, &code)).value(0).endsWith("\t已撤销"));

    // Nothing left to undo; an unknown id is refused.
    EXPECT_EQ(linesOf(w.cli({"run", "undo-last", "--yes"}, &code)).filter("没有可以撤销的操作").size(), 1);
    w.cli({"run", "undo-run", "--set", "编辑框_撤销记录=../x", "--yes"}, &code);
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
            fx::writeFile(w.at(QStringLiteral("m/%1.名字%1.mp4").arg(i)), QByteArray::number(i * 7919).repeated(i % 50 + 1));
        const auto before = w.snapshot();

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZELVOR_DATA_ROOT", w.root());
        p.setProcessEnvironment(env);
        p.start(cli(), {"run", "strip-leading", "--set", "编辑框_待处理素材1=" + w.at("m")});
        ASSERT_TRUE(p.waitForStarted());
        // Killed once the journal holds its steps and the run has renamed that many files.
        const auto reached = [&] {
            const QStringList names = QDir(w.journals()).entryList({"*.jsonl"}, QDir::Files);
            if (names.isEmpty() || fx::readFile(w.journals() + '/' + names[0]).count('\n') < 2) return false;
            return QDir(w.at("m")).entryList({"名字*"}, QDir::Files).size() >= killAfterMoves;
        };
        ASSERT_TRUE(fx::eventually([&] { return reached() || p.state() != QProcess::Running; }, 60000));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        ASSERT_EQ(p.exitStatus(), QProcess::CrashExit) << "the run ended before it could be killed";
        EXPECT_EQ(QDir(w.at("m")).entryList({"名字*"}, QDir::Files).size() >= killAfterMoves, true);

        int code = -1;
        const QStringList out = linesOf(w.cli({"run", "undo-last", "--yes"}, &code));
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(out.filter("失败0个").size() == 1) << out.join('\n').toStdString();
        EXPECT_TRUE(w.snapshot() == before);
    }
}
}  // namespace
