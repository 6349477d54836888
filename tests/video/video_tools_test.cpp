#include "video/video_tools.h"

#include <signal.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "app/jobs.h"
#include "journal/plan.h"
#include "journal/reader.h"
#include "journal/undo.h"
#include "media/luma.h"
#include "media/probe.h"
#include "platform/process.h"
#include "shell/jobregistry.h"
#include "files/files.h"
#include "journal/plan.h"
#include "support/picture_compare.h"
#include "support/tool_fixture.h"

namespace {
// Only compared as text in argument lists; the tests that start FFmpeg use the plain name
// "ffmpeg", so nothing has to exist at this path.
const QString kFf = QStringLiteral("/opt/ff/ffmpeg");

ControlTable editingPage() {
    const auto edit = [](const QString& n, const char* v = "") {
        return ControlSpec{n, ControlKind::Edit, QString::fromUtf8(v)};
    };
    const auto check = [](const QString& n, bool on) {
        ControlSpec s{n, ControlKind::Check, {}};
        s.checked = on;
        return s;
    };
    const auto label = [](const QString& n) { return ControlSpec{n, ControlKind::Label, {}}; };
    return {edit(video::kSourceBox),
            edit(video::kOutputBox),
            edit(video::kFormatBox, "mp4"),
            edit(video::kWidthBox, "160"),
            edit(video::kHeightBox, "120"),
            edit(video::kBitRateBox, "200k"),
            edit(video::kFrameRateBox, "10"),
            check(video::kForceCheck, true),
            check(video::kGpuCheck, false),
            check(video::kDeleteCheck, false),
            label(video::kTranscodeStatus),
            {video::kTranscodeBar, ControlKind::Progress, {}},
            edit(video::kVideoBox),
            edit(video::kLowSecondBox, "1"),
            edit(video::kHighSecondBox, "1"),
            {video::kScreenshotButton, ControlKind::Button, QStringLiteral("开始截图")},
            {video::kTranscodeButton, ControlKind::Button, QStringLiteral("开始转码")},
            {video::kScreenshotBar, ControlKind::Progress, {}},
            label(video::kComponentStatusLabel)};
}

// A tiny clip made by FFmpeg itself; extra options go before the output.
void makeClip(const QString& path, const QStringList& extra = {}, const QString& source = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString lavfi = source.isEmpty() ? QStringLiteral("testsrc=size=320x240:rate=10") : source;
    const QStringList length = extra.contains("-t") ? QStringList{} : QStringList{"-t", "2"};
    const QStringList args = QStringList{QStringLiteral("ffmpeg"),    QStringLiteral("-nostdin"),
                                         QStringLiteral("-loglevel"), QStringLiteral("error"),
                                         QStringLiteral("-f"),        QStringLiteral("lavfi"),
                                         QStringLiteral("-i"),        lavfi} +
                             length + extra + QStringList{QStringLiteral("-y"), path};
    const platform::ProgramResult r = platform::runArguments(args);
    ASSERT_TRUE(r.started && r.exitCode == 0) << path.toStdString();
}

JobFn job(const char* name) {
    // An unknown name gives an empty JobFn instead of a null dereference here.
    const JobSpec* spec = jobRegistry().find(QString::fromUtf8(name));
    return spec ? spec->run : JobFn{};
}

// FFmpeg processes whose command line mentions text.
QList<int> ffmpegRunningWith(const QString& text) {
    // Reads the command lines from /proc, where arguments are separated by NUL bytes, so text has
    // to lie within one argument, as a path does. Callers pass a folder of their own test, which
    // keeps FFmpeg processes of other programs out of the result. An entry without a readable
    // cmdline, or a process that ended since the listing, is skipped.
    QList<int> found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray cmd = f.readAll();
        if (cmd.contains("ffmpeg") && cmd.contains(text.toUtf8())) found << pid.toInt();
    }
    return found;
}

QStringList filesUnder(const QString& folder) {
    QStringList out;
    // Hidden files are included because part files start with a dot. A folder that does not exist
    // gives an empty list, which lets a test poll an output folder before the job has created it.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next().mid(folder.size() + 1);
    // Directory order is not defined, so the list is sorted to compare with a fixed one.
    out.sort();
    return out;
}

// Fixture for the tests that run jobs or need files. The environment members are initialised after
// the base class, so the trash location is set before a test body runs.
class VideoTools : public ToolTest {
   protected:
    VideoTools() : ToolTest(editingPage()) {}
    // Sources a run sends to the trash land in a trash of the test's own, never the user's.
    fx::EnvVar home{"HOME", tmp.path() + "/.home"};
    // The same folder the XDG rules derive from HOME, set explicitly because an inherited
    // XDG_DATA_HOME would win over HOME.
    fx::EnvVar data{"XDG_DATA_HOME", tmp.path() + "/.home/.local/share"};
};

// Size and audio rate are in all four forms; frame rate and bit rate appear only with force, the
// encoder pair only with gpu.
TEST(VideoCommands, TranscodeForms) {
    // Holds a size, a bit rate, quotes, spaces and shell characters, so any building of the
    // command by text replacement or splitting would show up as a changed argument.
    const QString in = QStringLiteral("/m/1920x1080 4.0M \"q\" $(x);&/out3.mp4");
    const QString out = QStringLiteral("/o/-out3.mp4");
    const QStringList head{kFf, "-y", "-i", in, "-s", "1080x1920"};
    const struct {
        bool force, gpu;
        QStringList rest;
    } cases[] = {
        {true, true, {"-r", "30", "-b", "3.8M", "-ar", "44100", "-c:v", "h264_nvenc", out}},
        {true, false, {"-r", "30", "-b", "3.8M", "-ar", "44100", out}},
        {false, true, {"-ar", "44100", "-c:v", "h264_nvenc", out}},
        {false, false, {"-ar", "44100", out}},
    };
    for (const auto& c : cases) {
        // Only the two flags are set, so the expected 1080x1920, 30, 3.8M and 44100 are the
        // defaults of TranscodeSettings.
        TranscodeSettings s;
        s.forceRateAndBitRate = c.force;
        s.gpu = c.gpu;
        EXPECT_EQ(transcodeArguments(kFf, in, out, s), head + c.rest) << c.force << c.gpu;
    }
}

TEST(VideoCommands, ScreenshotVariantsAndTimeText) {
    const QString in = QStringLiteral("/v/a.mp4 \"x\"/00:00:03 input.mp4"), out = QStringLiteral("/v/output.jpg");
    // Variant 1 seeks in the input, with "-ss" before "-i" and the time as hh:mm:ss. Variant 2
    // puts "-ss" after the input, in plain seconds, so FFmpeg decodes up to that point. The
    // position of the option matters, hence the comparison of whole lists.
    EXPECT_EQ(screenshotArguments(1, kFf, in, out, 5),
              (QStringList{kFf, "-ss", "00:00:05", "-i", in, "-frames:v", "1", out, "-y"}));
    EXPECT_EQ(screenshotArguments(2, kFf, in, out, 5), (QStringList{kFf, "-i", in, "-ss", "5", "-vframes", "1", "-f",
                                                                    "image2", "-pix_fmt", "yuvj420p", out, "-y"}));
    // 4000 s is 1 h, 6 min and 40 s. The text wraps at a full day: 86400 + 61 leaves 61 s, shown
    // as 00:01:01.
    const struct {
        qint64 s;
        const char* text;
    } times[] = {{0, "00:00:00"}, {5, "00:00:05"}, {4000, "01:06:40"}, {86400 + 61, "00:01:01"}, {86399, "23:59:59"}};
    for (const auto& t : times) EXPECT_EQ(timeText(t.s), QString::fromUtf8(t.text)) << t.s;
}

TEST(VideoCommands, DrawnSecondStaysInRange) {
    EXPECT_EQ(drawSecond("5", "5"), 5);
    // Text without digits and a negative bound still give a second that exists, 0.
    EXPECT_EQ(drawSecond("abc", "-4"), 0);
    EXPECT_EQ(drawSecond(" 7 ", "7"), 7);
    EXPECT_EQ(drawSecond("5s", "5秒"), 5);  // the leading digits count
    QSet<qint64> seen;
    // The range 3 to 10 has eight values. With even odds, the chance that 400 draws miss one of
    // them is about 8 × (7/8)^400, far too small to make the test flaky.
    for (int i = 0; i < 400; ++i) {
        const qint64 s = drawSecond("10", "3");
        ASSERT_TRUE(s >= 3 && s <= 10) << s;
        seen << s;
    }
    EXPECT_EQ(seen.size(), 8);  // both ends can be drawn
}

TEST(VideoCommands, OtherCoverSecondsAlternateWithinBoundsAndBeforeTheEnd) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const struct {
        qint64 drawn, low, high;
        double duration;
        QList<qint64> seconds;
    } cases[] = {
        {5, 0, 10, -1, {6, 4, 7, 3}},
        {0, 0, 10, -1, {1, 2, 3, 4}},
        {10, 10, 0, -1, {9, 8, 7, 6}},  // bounds in either order
        {2, 0, 3, -1, {3, 1, 0}},
        // Bounds of one second (the default 5 to 5) hold no other: the seconds after them, before the end.
        {5, 5, 5, -1, {6, 7, 8, 9}},
        {5, 5, 5, 7.5, {6, 7}},
        {5, 5, 5, 6.0, {}},
        {5, 5, 5, 5.0, {}},  // the drawn second itself is past the end
        {0, 0, 0, 2.0, {1}},
        {kMax, kMax, kMax, -1, {}},
        {3, 0, 9, 4.0, {2, 1, 0}},  // no frame at the end itself
        {3, 0, 9, 4.5, {4, 2, 1, 0}},
        {8, 0, 9, 4.0, {}},  // the drawn second is past the end: nothing to replace
        {1'000'000'000, 0, 1'000'000'000, 3.0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(otherCoverSeconds(c.drawn, c.low, c.high, c.duration), c.seconds)
            << c.drawn << " " << c.low << ".." << c.high << " " << c.duration;
}

TEST_F(VideoTools, ListingPutsSubfoldersFirstAndLeavesTheOutputOut) {
    // Five of these seven are expected back; the two below out/ belong to the output folder.
    for (const char* f : {"top.mp4", "a/1.mp4", "a/b/2.mov", "a/b/notes", "c/3.ts", "out/old.mp4", "out/x/y.mp4"})
        fx::writeFile(at(QString::fromUtf8(f)), "x");
    QStringList got = transcodeListing(tmp.path(), at("out"));
    for (QString& p : got) p = p.mid(tmp.path().size() + 1);
    ASSERT_EQ(got.size(), 5);
    EXPECT_EQ(got.last(), QStringLiteral("top.mp4"));             // the folder itself comes last
    EXPECT_LT(got.indexOf("a/1.mp4"), got.indexOf("a/b/2.mov"));  // a folder before its subfolders
    // A file without an extension is listed too: the listing does not filter by type, which is why
    // a text file counts as a failed transcode further down.
    EXPECT_TRUE(got.contains("a/b/notes"));
    EXPECT_TRUE(got.contains("c/3.ts"));

    // An output folder above the source is not inside it: every subfolder of the source is listed.
    got = transcodeListing(at("a"), tmp.path());
    for (QString& p : got) p = p.mid(tmp.path().size() + 1);
    EXPECT_EQ(got, (QStringList{"a/b/2.mov", "a/b/notes", "a/1.mp4"}));
}

TEST_F(VideoTools, AnOutputFolderAboveTheSourceConvertsItsSubfoldersToo) {
    makeClip(at("op/src/a.mp4"), {"-t", "1"});
    makeClip(at("op/src/sub/b.mp4"), {"-t", "1"});
    form.setText(video::kSourceBox, at("op/src"));
    form.setText(video::kOutputBox, at("op"));
    run(job("transcode"));
    EXPECT_EQ(media::VideoFrameSize(at("op/a.mp4")), QSize(160, 120));
    EXPECT_EQ(media::VideoFrameSize(at("op/b.mp4")), QSize(160, 120));
    EXPECT_NE(log.shown().find("转码结束：成功2个，失败0个"), std::string::npos) << log.shown();
}

TEST_F(VideoTools, TranscodeWritesSizedOutputsAndSaysWhatFailed) {
    makeClip(at("src/sub/clip.mov"));
    makeClip(at("src/-a \"b\" $(touch x);&.mp4"));
    fx::writeFile(at("src/notes.txt"), "not a video");
    QDir::setCurrent(tmp.path());
    form.setText(video::kSourceBox, at("src"));
    form.setChecked(video::kDeleteCheck, true);
    run(job("transcode"));
    const QString out = at("src/已转码");
    EXPECT_EQ(QDir::cleanPath(QDir::fromNativeSeparators(form.text(video::kOutputBox))), out);
    EXPECT_EQ(filesUnder(out), (QStringList{"-a \"b\" $(touch x);&.mp4", "clip.mp4"}));
    EXPECT_EQ(media::VideoFrameSize(out + "/clip.mp4"), QSize(160, 120));
    EXPECT_EQ(media::VideoFrameSize(out + "/-a \"b\" $(touch x);&.mp4"), QSize(160, 120));
    EXPECT_FALSE(QFile::exists(at("x")));
    EXPECT_FALSE(QFile::exists(at("src/sub/clip.mov")));  // deleted after success
    EXPECT_TRUE(QFile::exists(at("src/notes.txt")));      // failed: kept
    const std::string shown = log.shown();
    EXPECT_NE(shown.find("转码失败：" + QDir::toNativeSeparators(at("src/notes.txt")).toStdString()), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("转码结束：成功2个，失败1个"), std::string::npos) << shown;
    EXPECT_EQ(form.text(video::kTranscodeStatus), QStringLiteral("所有转码任务已完成，请确认是否成功。"));
    EXPECT_TRUE(form.text(video::kTranscodeBar).startsWith("100|")) << form.text(video::kTranscodeBar).toStdString();

    // A second run: the first outputs are not material again, and existing names are never overwritten.
    makeClip(at("src/clip.mov"));
    fx::writeFile(at("src/已转码/x_.mp4"), "");
    const QByteArray before = fx::readFile(out + "/clip.mp4");
    log.lines.clear();
    run(job("transcode"));
    EXPECT_EQ(fx::readFile(out + "/clip.mp4"), before);
    const QStringList now = filesUnder(out);
    ASSERT_EQ(now.size(), 4) << now.join(',').toStdString();
    EXPECT_EQ(now.filter(QRegularExpression("^[a-z]{5}_clip\\.mp4$")).size(), 1) << now.join(',').toStdString();
    EXPECT_NE(log.shown().find("转码结束：成功1个，失败1个"), std::string::npos) << log.shown();
}

// A source the user asked to be rid of goes to the trash (or, without one, beside the run's journal),
// and undo brings it back.
TEST_F(VideoTools, TranscodedSourcesGoToTheTrashAndUndoBringsThemBack) {
    for (const bool trash : {true, false}) {
        SCOPED_TRACE(trash);
        QDir(at("src")).removeRecursively();
        makeClip(at("src/clip.mov"));
        const QByteArray bytes = fx::readFile(at("src/clip.mov"));
        fx::writeFile(at("plain"), "a file, so no trash can be made below it");
        fx::EnvVar noTrash("XDG_DATA_HOME", trash ? at(".home/.local/share") : at("plain/share"));
        form.setText(video::kSourceBox, at("src"));
        form.setText(video::kOutputBox, QString());
        form.setChecked(video::kDeleteCheck, true);
        log.lines.clear();
        run(job("transcode"));
        EXPECT_FALSE(QFile::exists(at("src/clip.mov")));
        EXPECT_EQ(QFile::exists(at(".home/.local/share/Trash/files/clip.mov")), trash);
        EXPECT_EQ(log.lines.filter(QStringLiteral("回收站无法使用")).size(), trash ? 0 : 1) << log.shown();

        const journal::RunInfo run = journal::lastUndoable(journal::journalFolder(app));
        EXPECT_EQ(run.job, QStringLiteral("transcode"));
        EXPECT_TRUE(journal::undo(run, log, stop)) << log.shown();
        EXPECT_EQ(fx::readFile(at("src/clip.mov")), bytes) << log.shown();
        EXPECT_FALSE(QFile::exists(at(".home/.local/share/Trash/info/clip.mov.trashinfo")));
    }
}

// The preview lists every source with the output it gets; its run transcodes only the sources it
// listed, each while it is still the file listed, and sends to the trash only what it said it would.
TEST_F(VideoTools, ThePreviewListsEachSourceWithItsOutputAndItsRunTakesOnlyThose) {
    const JobSpec* spec = jobRegistry().find(QStringLiteral("transcode"));
    for (const char* c : {"a", "b"}) makeClip(at(QStringLiteral("src/%1.mov").arg(c)), {"-t", "1"});
    form.setText(video::kSourceBox, at("src"));
    form.setText(video::kOutputBox, QString());
    JobContext ctx{form, log, stop, app, video::kTranscodeButton};

    // Kept sources: every file is an item of the run, and none is a step the dry run prints.
    form.setChecked(video::kDeleteCheck, false);
    StepsPreview kept = spec->preview(ctx);
    ASSERT_TRUE(kept.ready) << log.shown();
    ASSERT_EQ(kept.rows.size(), 2);
    EXPECT_EQ(kept.rows[0].what, QStringLiteral("转码"));
    EXPECT_EQ(kept.rows[0].from, at("src/a.mov"));
    EXPECT_EQ(kept.rows[0].to, at("src/已转码/a.mp4"));
    EXPECT_TRUE(spec->dryRun(ctx).isEmpty());

    form.setChecked(video::kDeleteCheck, true);
    const StepsPreview going = spec->preview(ctx);
    ASSERT_EQ(going.rows.size(), 2);
    EXPECT_EQ(going.rows[1].what, QStringLiteral("转码后放入回收站"));
    EXPECT_EQ(going.rows[1].to, at("src/已转码/b.mp4"));
    EXPECT_EQ(spec->dryRun(ctx),
              QStringList({QStringLiteral("trash\t") + at("src/a.mov"), QStringLiteral("trash\t") + at("src/b.mov")}));
    // Planning made nothing: the output folder comes with the run.
    EXPECT_FALSE(QFileInfo::exists(at("src/已转码")));
    EXPECT_TRUE(form.text(video::kOutputBox).isEmpty());

    // After the preview, b is written again and c comes: b stays as it is now, c is not looked at.
    makeClip(at("src/b.mov"), {"-t", "2"});
    const QByteArray newB = fx::readFile(at("src/b.mov"));
    makeClip(at("src/c.mov"), {"-t", "1"});
    log.lines.clear();
    going.run(ctx);
    EXPECT_EQ(filesUnder(at("src/已转码")), QStringList({QStringLiteral("a.mp4")})) << log.shown();
    EXPECT_FALSE(QFile::exists(at("src/a.mov")));
    EXPECT_TRUE(QFile::exists(at(".home/.local/share/Trash/files/a.mov")));
    EXPECT_EQ(fx::readFile(at("src/b.mov")), newB);
    EXPECT_TRUE(QFile::exists(at("src/c.mov")));
    EXPECT_TRUE(
        log.lines.contains(QStringLiteral("预览后文件有改动，跳过：") + QDir::toNativeSeparators(at("src/b.mov"))))
        << log.shown();
    EXPECT_EQ(log.lines.mid(log.lines.size() - 2),
              QStringList({journal::recheckedLine(1), QStringLiteral("转码结束：成功1个，失败0个")}));

    // A run of the kept preview sends nothing to the trash, even with the box ticked since.
    QDir(at("src/已转码")).removeRecursively();
    form.setText(video::kOutputBox, QString());
    form.setChecked(video::kDeleteCheck, false);
    kept = spec->preview(ctx);
    form.setChecked(video::kDeleteCheck, true);
    kept.run(ctx);
    EXPECT_TRUE(QFile::exists(at("src/b.mov")));
    EXPECT_TRUE(QFile::exists(at("src/c.mov")));
    EXPECT_EQ(filesUnder(at("src/已转码")), QStringList({QStringLiteral("b.mp4"), QStringLiteral("c.mp4")}));
}

TEST_F(VideoTools, MissingOrEmptyFolderEndsWithOneLine) {
    run(job("transcode"));
    form.setText(video::kSourceBox, at("gone"));
    run(job("transcode"));
    form.setText(video::kVideoBox, at("gone"));
    run(job("screenshots"));
    EXPECT_EQ(log.lines.size(), 3) << log.shown();
    EXPECT_EQ(log.lines.value(1), QStringLiteral("素材目录不存在：") + QDir::toNativeSeparators(at("gone")));
    EXPECT_FALSE(QFileInfo::exists(at("gone")));
    EXPECT_TRUE(form.text(video::kOutputBox).isEmpty());
}

TEST_F(VideoTools, CoversBesideEveryVideoAndOldCoverKeptWhenBothFail) {
    makeClip(at("v/plain.mp4"));
    makeClip(at("plain.mp4"));
    // A rotation tag survives only a stream copy.
    ASSERT_EQ(platform::runArguments({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", at("plain.mp4"), "-c", "copy",
                            "-metadata:s:v", "rotate=90", at("v/rotated.mp4")})
                  .exitCode,
              0);
    makeClip(at("v/a.mp4 folder/stream.ts"), {"-t", "2"});
    makeClip(at("v/'q' $(touch y) ; & -x.mp4"), {"-t", "2"});
    fx::writeFile(at("v/broken.mp4"), "no video here");
    fx::writeFile(at("v/broken.jpg"), "old cover");
    fx::writeFile(at("v/plain.jpg"), "old cover");
    // A part a killed run left beside a video goes at the start; a user's file named alike stays.
    fx::writeFile(at("v/a.mp4 folder/.~zelvor-part-qwertyui.jpg"), "half a cover");
    fx::writeFile(at("v/a.mp4 folder/.~zelvor-part-mine.jpg"), "user");
    QDir::setCurrent(tmp.path());
    form.setText(video::kVideoBox, at("v"));
    run(job("screenshots"));
    EXPECT_EQ(media::ImageFileSize(at("v/plain.jpg")), QSize(320, 240));
    EXPECT_EQ(media::ImageFileSize(at("v/rotated.jpg")), QSize(240, 320));
    EXPECT_EQ(media::ImageFileSize(at("v/a.mp4 folder/stream.jpg")), QSize(320, 240));
    EXPECT_EQ(media::ImageFileSize(at("v/'q' $(touch y) ; & -x.jpg")), QSize(320, 240));
    EXPECT_EQ(fx::readFile(at("v/broken.jpg")), "old cover");
    EXPECT_FALSE(QFile::exists(at("y")));
    const std::string shown = log.shown();
    EXPECT_NE(shown.find("截取视频封面失败" + QDir::toNativeSeparators(at("v/broken.jpg")).toStdString()),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("截取视频封面成功：" + QDir::toNativeSeparators(at("v/plain.jpg")).toStdString()),
              std::string::npos);
    EXPECT_EQ(log.lines.value(log.lines.size() - 2), QStringLiteral("截取图片完毕"));
    EXPECT_EQ(log.lines.last(), QStringLiteral("截图完成：成功4个，失败1个"));
    EXPECT_EQ(log.lines.value(0), QStringLiteral("已清理上次中断留下的临时文件：1个"));
    EXPECT_EQ(filesUnder(at("v")).filter(".~zelvor"), QStringList{"a.mp4 folder/.~zelvor-part-mine.jpg"});
}

TEST_F(VideoTools, SecondBeyondTheEndFailsAndKeepsTheOldCover) {
    makeClip(at("v/short.mp4"), {"-t", "1"});
    fx::writeFile(at("v/short.jpg"), "old cover");
    form.setText(video::kVideoBox, at("v"));
    form.setText(video::kLowSecondBox, "30");
    form.setText(video::kHighSecondBox, "30");
    run(job("screenshots"));
    EXPECT_EQ(fx::readFile(at("v/short.jpg")), "old cover");
    // The failure says why: the clip is shorter than the second asked for, with its length.
    EXPECT_EQ(log.lines.mid(log.lines.size() - 3),
              (QStringList{QStringLiteral("截取视频封面失败") + QDir::toNativeSeparators(at("v/short.jpg")) +
                               QStringLiteral("（视频只有1.0秒，没有第30秒的画面）"),
                           QStringLiteral("截取图片完毕"),
                           QStringLiteral("截图失败：成功0个，失败1个（1个视频短于第30秒，请把截图的秒数改小）")}));
}

// Seconds of flat colour, then FFmpeg's test pattern: "black:3,testsrc:3".
QString segments(const char* spec) {
    // Builds a lavfi graph with one labelled source per part, joined in order. "black:3,testsrc:3"
    // becomes
    // color=c=black:s=320x240:r=10:d=3[s0];testsrc=s=320x240:r=10:d=3[s1];[s0][s1]concat=n=2:v=1:a=0[out0].
    // Size and rate are the same for all parts, as concat needs matching frames.
    QString graph, inputs;
    const QStringList parts = QString::fromUtf8(spec).split(u',');
    for (int i = 0; i < parts.size(); ++i) {
        const QStringList p = parts[i].split(u':');
        const QString source = p[0] == "testsrc" ? QStringLiteral("testsrc=") : QStringLiteral("color=c=%1:").arg(p[0]);
        graph += source + QStringLiteral("s=320x240:r=10:d=%1[s%2];").arg(p[1]).arg(i);
        inputs += QStringLiteral("[s%1]").arg(i);
    }
    return graph + inputs + QStringLiteral("concat=n=%1:v=1:a=0[out0]").arg(parts.size());
}

TEST_F(VideoTools, ADarkCoverMovesToTheNearestSecondThatIsNot) {
    const struct {
        const char* clip;
        qint64 drawn, low, high;
        const char* line;  // "" when the drawn second stays
        double coverMean;  // -1: any picture that is not blank
    } cases[] = {
        {"black:3,testsrc:3", 1, 0, 5, "画面过暗，改用第3秒", -1},
        {"black:3,testsrc:3", 1, 5, 0, "画面过暗，改用第3秒", -1},
        {"testsrc:1,black:3", 3, 0, 9, "画面过暗，改用第0秒", -1},  // past the end is never tried
        {"black:3,testsrc:3", 1, 0, 2, "", 0},                     // the bounds hold
        {"black:1,gray:1,black:2", 1, 0, 3, "", 128},              // every candidate dark: the drawn one stays
        // The default bounds, 5 to 5: the seconds after them are tried, never past the end.
        {"black:6,testsrc:3", 5, 5, 5, "画面过暗，改用第6秒", -1},
        {"black:7.5,testsrc:2", 5, 5, 5, "画面过暗，改用第8秒", -1},
        {"testsrc:2,black:4", 5, 5, 5, "", 0},
    };
    for (const auto& c : cases) {
        const QString video = at(QStringLiteral("d/clip.mp4"));
        makeClip(video, {"-t", "10"}, segments(c.clip));
        log.lines.clear();
        bool stopped = false;
        JobContext ctx{form, log, stop, app, {}};
        ASSERT_TRUE(takeCover(ctx, QStringLiteral("ffmpeg"), video, c.drawn, c.low, c.high, stopped)) << c.clip;
        EXPECT_FALSE(stopped);
        EXPECT_EQ(log.lines, QString::fromUtf8(c.line).isEmpty() ? QStringList{} : QStringList{QString::fromUtf8(c.line)})
            << c.clip << " " << c.drawn;
        const std::optional<media::LumaStats> luma = media::JpegLuma(at(QStringLiteral("d/clip.jpg")));
        ASSERT_TRUE(luma) << c.clip;
        if (c.coverMean < 0)
            EXPECT_FALSE(media::LooksBlank(*luma)) << c.clip << " " << c.drawn;
        else
            EXPECT_NEAR(luma->mean, c.coverMean, 6) << c.clip << " " << c.drawn;
        EXPECT_EQ(filesUnder(at("d")), (QStringList{"clip.jpg", "clip.mp4"}));  // no frame left beside it
    }

    // The job: boxes in either order (the draw may land on the lit second itself, so no line is
    // required), and the boxes as a new installation has them (5 to 5) on a clip black at second 5.
    const struct {
        const char* folder;
        const char* clip;
        const char* low;
        const char* high;
        const char* line;
        bool lineRequired;
    } jobs[] = {
        {"v", "black:3,testsrc:3", "3", "0", "画面过暗，改用第3秒", false},
        {"w", "black:6,testsrc:3", "5", "5", "画面过暗，改用第6秒", true},
    };
    for (const auto& j : jobs) {
        SCOPED_TRACE(j.clip);
        const QString video = at(QString::fromUtf8(j.folder) + QStringLiteral("/clip.mp4"));
        const QString cover = at(QString::fromUtf8(j.folder) + QStringLiteral("/clip.jpg"));
        makeClip(video, {"-t", "10"}, segments(j.clip));
        form.setText(video::kVideoBox, at(QString::fromUtf8(j.folder)));
        form.setText(video::kLowSecondBox, QString::fromUtf8(j.low));
        form.setText(video::kHighSecondBox, QString::fromUtf8(j.high));
        log.lines.clear();
        run(job("screenshots"));
        const std::optional<media::LumaStats> luma = media::JpegLuma(cover);
        ASSERT_TRUE(luma) << log.shown();
        EXPECT_FALSE(media::LooksBlank(*luma));
        const QStringList moved = log.lines.filter(QStringLiteral("画面过暗"));
        if (j.lineRequired) {
            EXPECT_EQ(moved.size(), 1) << log.shown();
        }
        for (const QString& line : moved) EXPECT_EQ(line, QString::fromUtf8(j.line));
        EXPECT_TRUE(log.lines.contains(QStringLiteral("截取视频封面成功：") + QDir::toNativeSeparators(cover)));
    }
}

TEST_F(VideoTools, StopEndsFfmpegAndRemovesThePartialOutput) {
    // An hour at one frame per second, re-encoded at 30 frames of 1080x1920: far longer than the test.
    makeClip(at("src/long.mp4"), {"-t", "3600", "-c:v", "libx264", "-preset", "ultrafast"},
             QStringLiteral("color=size=32x32:rate=1"));
    form.setText(video::kSourceBox, at("src"));
    form.setText(video::kWidthBox, "1080");
    form.setText(video::kHeightBox, "1920");
    form.setText(video::kFrameRateBox, "30");
    form.setChecked(video::kDeleteCheck, true);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        run(job("transcode"));
        done = true;
    });
    const bool writing = fx::eventually([&] { return !filesUnder(at("src/已转码")).isEmpty(); }, 30000);
    stop.requestStop();
    const bool ended = fx::eventually([&] { return done.load(); }, 30000);
    if (!ended)  // never hang the suite
        for (int pid : ffmpegRunningWith(at("src"))) ::kill(pid, SIGKILL);
    worker.join();
    EXPECT_TRUE(writing);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ffmpegRunningWith(at("src")).isEmpty());
    EXPECT_TRUE(filesUnder(at("src/已转码")).isEmpty());
    EXPECT_TRUE(QFile::exists(at("src/long.mp4")));
    // The run says it stopped, and so does the status under the button.
    EXPECT_EQ(log.lines.last(), QStringLiteral("转码已停止：成功0个，失败0个，未处理1个"));
    EXPECT_EQ(form.text(video::kTranscodeStatus), log.lines.last());
}

// A kill -9 of the program takes its FFmpeg along and leaves only the part file, which the next run
// into that folder removes at its start; a user's file named alike stays.
TEST_F(VideoTools, AKilledRunEndsFfmpegAndTheNextRunClearsItsPart) {
    makeClip(at("src/long.mp4"), {"-t", "3600", "-c:v", "libx264", "-preset", "ultrafast"},
             QStringLiteral("color=size=32x32:rate=1"));
    const QString out = at("out");
    fx::writeFile(out + "/.~zelvor-part-mine.mp4", "user");
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZELVOR_DATA_ROOT", at("root"));
    cli.setProcessEnvironment(env);
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.start(fx::toolPath("zelvor-cli"), {"run", "transcode", "--set", video::kSourceBox + "=" + at("src"), "--set",
                                           video::kOutputBox + "=" + out, "--set", video::kWidthBox + "=1080", "--set",
                                           video::kHeightBox + "=1920", "--set", video::kFrameRateBox + "=30"});
    const auto parts = [&] { return QDir(out).entryList({".~zelvor-part-????????.mp4"}, QDir::Files | QDir::Hidden); };
    const bool writing =
        cli.waitForStarted(10000) &&
        fx::eventually([&] { return !ffmpegRunningWith(at("src")).isEmpty() && !parts().isEmpty(); }, 30000);
    ::kill(pid_t(cli.processId()), SIGKILL);
    cli.waitForFinished(10000);
    const bool ended = fx::eventually([&] { return ffmpegRunningWith(at("src")).isEmpty(); }, 10000);
    for (int pid : ffmpegRunningWith(at("src"))) ::kill(pid, SIGKILL);  // never left running by the suite
    ASSERT_TRUE(writing);
    EXPECT_TRUE(ended);
    ASSERT_EQ(parts().size(), 1);

    QFile::remove(at("src/long.mp4"));
    makeClip(at("src/short.mp4"), {"-t", "1"});
    form.setText(video::kSourceBox, at("src"));
    form.setText(video::kOutputBox, out);
    run(job("transcode"));
    EXPECT_TRUE(parts().isEmpty());
    EXPECT_EQ(fx::readFile(out + "/.~zelvor-part-mine.mp4"), "user");
    EXPECT_EQ(log.lines.value(0), QStringLiteral("已清理上次中断留下的临时文件：1个")) << log.shown();
    EXPECT_EQ(media::VideoFrameSize(out + "/short.mp4"), QSize(160, 120));
}

using fx::psnr;

// What FFmpeg gives at a second: the frame of its first command line (-ss S before -i), and the frame
// beside it (the one before; after, at 0) that a seek a frame off, or to the key frame before, would give,
// decoded from the start. All of a clip's seconds in one FFmpeg run.
struct FfmpegFrame {
    QImage exact, beside;
};
std::vector<FfmpegFrame> ffmpegFrames(const QString& clip, const std::vector<qint64>& seconds, double frameSeconds,
                                      const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QStringList args{"ffmpeg", "-nostdin", "-loglevel", "error"};
    for (const qint64 s : seconds) args << "-ss" << timeText(s) << "-i" << clip;
    args << "-i" << clip;
    for (size_t k = 0; k < seconds.size(); ++k) {
        const double beside = seconds[k] > 0 ? seconds[k] - frameSeconds * 1.1 : frameSeconds * 0.9;
        args << "-map" << QStringLiteral("%1:v").arg(k) << "-frames:v"
             << "1" << folder + QStringLiteral("/%1.png").arg(k);
        args << "-map" << QStringLiteral("%1:v").arg(seconds.size()) << "-ss" << QString::number(beside, 'f', 4)
             << "-frames:v"
             << "1" << folder + QStringLiteral("/beside%1.png").arg(k);
    }
    platform::runArguments(args);
    std::vector<FfmpegFrame> out;
    for (size_t k = 0; k < seconds.size(); ++k)
        out.push_back({QImage(folder + QStringLiteral("/%1.png").arg(k)),
                       QImage(folder + QStringLiteral("/beside%1.png").arg(k))});
    return out;
}

// The cover the job writes is the frame `ffmpeg -ss S -i V -frames:v 1` gives, within what JPEG loses, and
// not the one beside it that a seek to the key frame before, or a frame early, would give.
TEST_F(VideoTools, EachCoverIsTheFrameFfmpegGivesAtTheSecond) {
    const struct {
        const char* name;
        const char* source;
        QStringList codec;
        double frameSeconds;
    } clips[] = {
        {"gop10.mp4", "testsrc2=size=320x240:rate=25", {"-c:v", "libx264", "-g", "10"}, 0.04},
        {"gop250.mp4", "testsrc2=size=320x240:rate=25", {"-c:v", "libx264", "-g", "250"}, 0.04},
        {"ntsc_gop7.mp4", "testsrc2=size=320x240:rate=30000/1001", {"-c:v", "libx264", "-g", "7"}, 1001.0 / 30000},
        {"stream.ts", "testsrc2=size=320x240:rate=25", {"-c:v", "libx264", "-g", "25"}, 0.04},
    };
    for (const auto& c : clips)
        makeClip(at(QStringLiteral("v/") + QString::fromUtf8(c.name)), QStringList{"-t", "4"} + c.codec,
                 QString::fromUtf8(c.source));
    const std::vector<qint64> seconds{0, 1, 3};
    std::vector<std::vector<FfmpegFrame>> expected;
    for (const auto& c : clips)
        expected.push_back(ffmpegFrames(at(QStringLiteral("v/") + QString::fromUtf8(c.name)), seconds, c.frameSeconds,
                                        at(QStringLiteral("ref/") + QString::fromUtf8(c.name))));
    form.setText(video::kVideoBox, at("v"));
    for (size_t k = 0; k < seconds.size(); ++k) {
        form.setText(video::kLowSecondBox, QString::number(seconds[k]));
        form.setText(video::kHighSecondBox, QString::number(seconds[k]));
        log.lines.clear();
        run(job("screenshots"));
        ASSERT_EQ(log.lines.filter(QStringLiteral("截取视频封面成功")).size(), std::size(clips)) << log.shown();
        for (size_t i = 0; i < std::size(clips); ++i) {
            SCOPED_TRACE(clips[i].name + std::string(" at ") + std::to_string(seconds[k]));
            const QImage cover(at(QStringLiteral("v/") + QString::fromUtf8(clips[i].name).section(u'.', 0, -2) +
                                  QStringLiteral(".jpg")));
            const FfmpegFrame& ff = expected[i][k];
            ASSERT_FALSE(ff.exact.isNull());
            EXPECT_EQ(cover.size(), ff.exact.size());
            const double toExact = psnr(ff.exact, cover), toBeside = psnr(ff.beside, cover);
            // A JPEG of FFmpeg's own of this frame measures 27 dB: sharp edges of saturated colour.
            EXPECT_GE(toExact, 24) << "the frame beside: " << toBeside;
            EXPECT_GT(toExact, toBeside + 5);
        }
    }
}

// Where the frame reader cannot do the work, FFmpeg's command lines do: a clip it does not read (a
// still picture under a video's name), and every clip when its module is missing (the program copied
// to a folder without its modules beside it).
TEST_F(VideoTools, WhatTheReaderCannotReadGoesToFfmpeg) {
    makeClip(at("v/clip.mp4"), {"-t", "3"});
    ASSERT_TRUE(platform::runArguments({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=96x64",
                              "-frames:v", "1", at("v/still.png")})
                    .exitCode == 0);
    QFile::copy(at("v/still.png"), at("v/still.mp4"));
    form.setText(video::kVideoBox, at("v"));
    form.setText(video::kLowSecondBox, "0");
    form.setText(video::kHighSecondBox, "0");
    run(job("screenshots"));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("截取视频封面成功：") + QDir::toNativeSeparators(at("v/still.jpg"))))
        << log.shown();
    EXPECT_GE(psnr(QImage(at("v/still.png")), QImage(at("v/still.jpg"))), 30);
    EXPECT_EQ(media::ImageFileSize(at("v/clip.jpg")), QSize(320, 240));

    QDir().mkpath(at("alone/bin"));
    const QString cli = at("alone/bin/zelvor-cli");
    ASSERT_TRUE(QFile::copy(fx::toolPath("zelvor-cli"), cli));
    QFile::setPermissions(cli, QFile::ReadOwner | QFile::ExeOwner);
    QFile::remove(at("v/clip.jpg"));
    QFile::remove(at("v/still.jpg"));
    int code = -1;
    const QString out = QString::fromUtf8(fx::run(cli,
                                                  {"run", "screenshots", "--set", "编辑框_待提取视频目录=" + at("v"),
                                                   "--set", "编辑框_提取秒数=1", "--set", "编辑框_提取秒数1=1"},
                                                  &code, {"ZELVOR_DATA_ROOT=" + at("root")}));
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("视频解码模块无法加载"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("截取视频封面成功：") + QDir::toNativeSeparators(at("v/clip.jpg"))))
        << out.toStdString();
    EXPECT_GE(psnr(ffmpegFrames(at("v/clip.mp4"), {1}, 0.1, at("ref")).front().exact, QImage(at("v/clip.jpg"))), 30);
}

// An FFmpeg the user put under the data root does every frame, as it always has, one clip at a time.
TEST_F(VideoTools, AnOwnFfmpegUnderTheDataRootTakesEveryFrame) {
    makeClip(at("v/a.mp4"));
    makeClip(at("v/b.mp4"));
    const QString calls = at("calls.txt");
    const QString own = app.dataRoot + QStringLiteral("/bin/ffmpeg");
    fx::writeFile(own, QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\nexec '%2' \"$@\"\n")
                           .arg(calls, QStandardPaths::findExecutable(QStringLiteral("ffmpeg")))
                           .toUtf8());
    QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    form.setText(video::kVideoBox, at("v"));
    run(job("screenshots"));
    EXPECT_EQ(log.lines.filter(QStringLiteral("截取视频封面成功")).size(), 2) << log.shown();
    const QStringList lines = QString::fromUtf8(fx::readFile(calls)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << fx::readFile(calls).toStdString();
    for (const QString& line : lines)
        EXPECT_TRUE(line.contains(QStringLiteral("-ss 00:00:01 -i "))) << line.toStdString();
    EXPECT_EQ(media::ImageFileSize(at("v/a.jpg")), QSize(320, 240));
}

// A picture of the user's under a cover's name goes to the trash, journalled, and undo brings it back;
// --dry-run names it first. Two videos of one cover name (a.mp4, a.ts) leave the later one's frame, as
// when they were taken one after the other; a folder of that name is left alone.
TEST_F(VideoTools, AUsersPictureUnderTheCoverNameGoesToTheTrashAndComesBack) {
    makeClip(at("v/a.mp4"), {}, QStringLiteral("color=c=red:s=160x120:r=10"));
    makeClip(at("v/a.ts"), {}, QStringLiteral("color=c=blue:s=160x120:r=10"));
    makeClip(at("v/sub/b.mp4"));
    makeClip(at("v/sub/c.mp4"));
    fx::writeFile(at("v/a.jpg"), "mine");
    QDir().mkpath(at("v/sub/c.jpg"));
    form.setText(video::kVideoBox, at("v"));

    JobContext planning{form, log, stop, app, {}};
    EXPECT_EQ(jobRegistry().find(QStringLiteral("screenshots"))->dryRun(planning),
              QStringList{journal::dryRunLine({journal::Kind::Replace, at("v/a.jpg"), {}})});
    EXPECT_EQ(fx::readFile(at("v/a.jpg")), "mine");

    run(job("screenshots"));
    const QImage cover(at("v/a.jpg"));
    ASSERT_FALSE(cover.isNull()) << log.shown();
    const QColor middle = cover.pixelColor(80, 60);
    EXPECT_GT(middle.blue(), 200) << "the cover of a.ts, the later one";
    EXPECT_LT(middle.red(), 60);
    EXPECT_EQ(fx::readFile(at(".home/.local/share/Trash/files/a.jpg")), "mine");
    EXPECT_TRUE(QFileInfo(at("v/sub/c.jpg")).isDir());
    EXPECT_TRUE(QFile::exists(at("v/sub/b.jpg")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("截取视频封面失败") + QDir::toNativeSeparators(at("v/sub/c.jpg"))))
        << log.shown();
    EXPECT_TRUE(
        log.lines.contains(QStringLiteral("已替换原有的同名图片1张，原图片已放入回收站（可用“撤销上次操作”找回）")))
        << log.shown();
    EXPECT_EQ(log.lines.value(log.lines.size() - 2), QStringLiteral("截取图片完毕"));
    EXPECT_EQ(log.lines.last(), QStringLiteral("截图完成：成功3个，失败1个"));

    const journal::RunInfo last = journal::lastUndoable(journal::journalFolder(app));
    EXPECT_EQ(last.job, QStringLiteral("screenshots"));
    EXPECT_TRUE(journal::undo(last, log, stop)) << log.shown();
    EXPECT_EQ(fx::readFile(at("v/a.jpg")), "mine");
    EXPECT_TRUE(QFile::exists(at("v/sub/b.jpg")));  // a cover made where nothing stood stays
}

// The preview lists each video with its cover, the pictures it replaces and the names it cannot take; a
// run from it takes a cover only while its name holds what the preview saw: the same picture, or none.
TEST_F(VideoTools, ThePreviewOfTheCoversAndARunThatChecksEachCoverAgain) {
    for (const char* v : {"v/a.mp4", "v/b.mp4", "v/c.mp4", "v/d.mp4"}) makeClip(at(v), {"-t", "1"});
    fx::writeFile(at("v/a.jpg"), "mine");
    fx::writeFile(at("v/b.jpg"), "mine too");
    QDir().mkpath(at("v/d.jpg"));
    form.setText(video::kVideoBox, at("v"));
    form.setText(video::kLowSecondBox, QStringLiteral("0"));
    form.setText(video::kHighSecondBox, QStringLiteral("0"));
    JobContext ctx{form, log, stop, app, video::kScreenshotButton};
    const StepsPreview preview = jobRegistry().find(QStringLiteral("screenshots"))->preview(ctx);
    ASSERT_TRUE(preview.ready) << log.shown();
    const struct {
        const char* what;
        const char* video;
        const char* cover;
        const char* status;
    } rows[] = {
        {"截取封面（原图放入回收站）", "v/a.mp4", "v/a.jpg", ""},
        {"截取封面（原图放入回收站）", "v/b.mp4", "v/b.jpg", ""},
        {"截取封面", "v/c.mp4", "v/c.jpg", ""},
        {"截取封面", "v/d.mp4", "v/d.jpg", "同名的不是普通文件"},
    };
    ASSERT_EQ(preview.rows.size(), qsizetype(std::size(rows)));
    for (qsizetype i = 0; i < preview.rows.size(); ++i) {
        EXPECT_EQ(preview.rows[i].what, QString::fromUtf8(rows[i].what));
        EXPECT_EQ(preview.rows[i].from, at(rows[i].video));
        EXPECT_EQ(preview.rows[i].to, at(rows[i].cover));
        EXPECT_EQ(preview.rows[i].status, QString::fromUtf8(rows[i].status));
    }

    // Since the preview: b's picture was edited, and a picture came under c's name.
    fx::writeFile(at("v/b.jpg"), "edited since");
    fx::writeFile(at("v/c.jpg"), "came since");
    log.lines.clear();
    preview.run(ctx);
    EXPECT_EQ(fx::readFile(at(".home/.local/share/Trash/files/a.jpg")), "mine");
    EXPECT_FALSE(QImage(at("v/a.jpg")).isNull()) << log.shown();
    EXPECT_EQ(fx::readFile(at("v/b.jpg")), "edited since");
    EXPECT_EQ(fx::readFile(at("v/c.jpg")), "came since");
    EXPECT_TRUE(QFileInfo(at("v/d.jpg")).isDir());
    for (const QString& line :
         QStringList{QStringLiteral("预览后文件有改动，跳过：") + QDir::toNativeSeparators(at("v/b.jpg")),
                     QStringLiteral("预览后目标已被占用，跳过：") + QDir::toNativeSeparators(at("v/c.jpg")),
                     journal::recheckedLine(2)})
        EXPECT_TRUE(log.lines.contains(line)) << line << "\n" << log.shown();
    // The summary a run of the job ends on: the covers left for what changed since are skipped.
    EXPECT_EQ(log.lines.value(log.lines.size() - 2), QStringLiteral("截取图片完毕"));
    EXPECT_EQ(log.lines.last(), QStringLiteral("截图完成：成功1个，失败1个，跳过2个"));
}

// A log that asks the job to stop once it has seen a number of covers taken.
struct StopAfter : fx::LogLines {
    StopToken& stop;
    int covers;
    StopAfter(StopToken& s, int n) : stop(s), covers(n) {}
    void append(const QString& text) override {
        fx::LogLines::append(text);
        if (text.startsWith(QStringLiteral("截取视频封面成功")) && --covers == 0) stop.requestStop();
    }
};

// Many clips are read at once, yet the lines come in list order; a stop on the way leaves no file half
// written, and every cover on disk has its line.
TEST_F(VideoTools, ClipsReadAtOnceLogInListOrderAndAStopLeavesNothingHalfDone) {
    makeClip(at("seed.mp4"), {"-t", "12", "-c:v", "libx264", "-g", "300"},
             QStringLiteral("testsrc2=size=640x360:rate=25"));
    for (int i = 0; i < 24; ++i) {
        const QString clip = at(QStringLiteral("v/%1/clip%2.mp4").arg(i % 3).arg(i, 2, 10, QChar(u'0')));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(clip).path()) && QFile::copy(at("seed.mp4"), clip));
    }
    form.setText(video::kVideoBox, at("v"));
    form.setText(video::kLowSecondBox, "10");
    form.setText(video::kHighSecondBox, "10");
    const QStringList order = files::listFiles(at("v"), QStringLiteral("*.mp4|*.ts"), true);
    ASSERT_EQ(order.size(), 24);
    QStringList expected;
    for (const QString& video : order)
        expected << QStringLiteral("截取视频封面成功：") + QDir::toNativeSeparators(video.chopped(4) + ".jpg");

    run(job("screenshots"));
    EXPECT_EQ(log.lines.filter(QStringLiteral("截取视频封面")), expected);

    for (const QString& video : order) QFile::remove(video.chopped(4) + ".jpg");
    StopAfter stopping(stop, 3);
    JobContext ctx{form, stopping, stop, app, {}};
    screenshotJob(ctx);
    const QStringList lines = stopping.all();
    EXPECT_FALSE(lines.contains(QStringLiteral("截取图片完毕")));
    EXPECT_TRUE(lines.value(lines.size() - 1).startsWith(QStringLiteral("截图已停止：成功"))) << lines.join('\n').toStdString();
    QStringList made;
    for (const QString& video : order)
        if (QFile::exists(video.chopped(4) + ".jpg"))
            made << QStringLiteral("截取视频封面成功：") + QDir::toNativeSeparators(video.chopped(4) + ".jpg");
    EXPECT_EQ(lines.filter(QStringLiteral("截取视频封面")), made);
    EXPECT_GE(made.size(), 3);
    EXPECT_TRUE(filesUnder(at("v")).filter(QStringLiteral(".zelvor")).isEmpty())
        << filesUnder(at("v")).join(' ').toStdString();
}

}  // namespace
