// Every job of both windows ends with one line saying how it ended and what it did, and the desktop
// notice says that line: each job run from the registry on its button's code path, over real files,
// real FFmpeg clips and loopback services.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QUrl>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "images/covers.h"
#include "images/imageloop.h"
#include "images/watermark.h"
#include "lookups/lookups.h"
#include "materials/name_tools.h"
#include "materials/sorting.h"
#include "rename/rename.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/jobhost.h"
#include "shell/jobregistry.h"
#include "shell/settingkeys.h"
#include "similar/similar.h"
#include "support/fixtures.h"
#include "support/log_lines.h"
#include "support/loopback_server.h"
#include "text/chat.h"
#include "text/html_text.h"
#include "text/monitor.h"
#include "text/similarity.h"
#include "titles/title_library.h"
#include "ui/desktopnotifier.h"
#include "video/video_tools.h"

// Registering from a static initializer puts the environment in place before the tests start.
// GoogleTest takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] static auto* const kNoServiceEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);

namespace {
// Encodes a two-coloured picture in memory: rows 0 to h/2-1 are blue, the rest orange. Equal
// arguments draw equal pixels, which the similar-picture tests need: two files written with
// picture(80, 60) must match.
QByteArray picture(int w, int h, const char* format = "PNG") {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(200, 120, 40));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(20, 40, 200));
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return b.data();
}

// The length is pasted as text into the lavfi source, so "0.5" gives half a second of 64x48 test
// pattern. Callers assert the result, because without a clip the job's counts would mean nothing.
bool makeClip(const QString& path, const char* seconds) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                       QStringLiteral("testsrc=s=64x48:d=%1").arg(QString::fromLatin1(seconds)),
                                       "-c:v", "mpeg4", path});
    // waitForFinished is also false when ffmpeg could not be started or ran over a minute, so a
    // missing program shows up as false and the exit code is read only after a finished run.
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Every question a job asks is answered OK, as a person who wants it done would.
struct Yes : JobHost {
    bool ask(const QString&, const QString&) override { return true; }
};

// The text, image and echo services and the picture server, in one loopback server.
struct Services {
    // Routes by exact path and captures nothing, so a reply depends on the request alone. The
    // expected lines of the tests are built on these replies: changing a text or number here
    // changes a summary there.
    Services()
        : server([](const fx::HttpRequest& r) {
              const std::string path = r.path();
              if (path == "/ai_z") return fx::HttpResponse{200, {}, R"({"data":"新标题"})"};
              // The picture's address is built from the request's own Host header, so the
              // follow-up download comes back to this server whatever port it was given.
              if (path == "/gen")
                  return fx::HttpResponse{200, {}, "{\"list\":[{\"originUrl\":\"http://" + r.header("Host") +
                                                       "/img/a.jpg\"}]}"};
              if (path == "/img/a.jpg")
                  return fx::HttpResponse{200, {{"Content-Type", "image/jpeg"}}, picture(60, 100, "JPEG").toStdString()};
              // A fraction, which the similarity job reports as a percentage: 0.75 is expected as
              // 75%.
              if (path == "/text_xiangsi_yange") return fx::HttpResponse{200, {}, R"({"data":0.75})"};
              if (path == "/echo") return fx::HttpResponse{200, {}, "203.0.113.7"};
              // The fallback is used on purpose: a job pointed at a path without a route sees a
              // server that lacks its files.
              return fx::HttpResponse{404, {}, "no"};
          }) {}
    QString url(const char* path = "") const { return QString::fromStdString(server.url()) + QString::fromUtf8(path); }
    fx::LoopbackServer server;
};

// What one run left behind: the end as handed to the callback, or a default JobEnd if none came,
// and the full log for showing in a failure message.
struct Ended {
    JobEnd end;
    QStringList lines;
};

// GoogleTest builds a new fixture for each test, so folder, settings and forms start fresh. Inside
// one test they are shared: boxes, files and found results of one job are still there for the
// next, and several tests depend on that order.
class Summaries : public ::testing::Test {
   protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no job runs with paths
        // built on an invalid folder.
        ASSERT_TRUE(dir.isValid());
        // The trash the crop puts originals in is this test's own.
        home = std::make_unique<fx::EnvVar>("HOME", dir.path() + QStringLiteral("/home"));
        // HOME alone is not enough: where XDG_DATA_HOME is already set, the desktop trash follows
        // it instead, and originals would land in the trash of whoever runs the tests.
        xdg = std::make_unique<fx::EnvVar>("XDG_DATA_HOME", dir.path() + QStringLiteral("/home/.local/share"));
        app.runDir = at("run");
        app.dataRoot = at("data");
        QDir().mkpath(app.runDir);
        // The service settings lead to the loopback server. The keys are mere fillers, since the
        // server's handler looks at no key.
        app.services.setValue(settings::kRelayUrl, services.url());
        app.services.setValue(settings::kServiceKey, QStringLiteral("k"));
        app.services.setValue(settings::kImageProvider, QStringLiteral("plain"));
        app.services.setValue(settings::kImageUrl, services.url("/gen"));
        app.services.setValue(settings::kSimilarityUrl, services.url("/"));
        app.services.setValue(settings::kSimilarityKey, QStringLiteral("k"));
        app.services.setValue(settings::kEchoUrl, services.url("/echo"));
        // The server has no route for this path, so requests to it get the 404.
        app.services.setValue(settings::kImageset1Url, services.url("/set"));
        app.services.setValue(settings::kAiParallel, QStringLiteral("1"));
    }

    QString at(const QString& rel) const { return dir.path() + u'/' + rel; }
    QString shown(const QString& rel) const { return QDir::toNativeSeparators(at(rel)); }
    // The default content is one byte, so an .mp4 written this way is a video by name only. That
    // will do for jobs that rename or move; those that must decode get a real clip or picture.
    void write(const QString& rel, const QByteArray& bytes = "x") { fx::writeFile(at(rel), bytes); }

    // Makes a window's form on first use and keeps it, so jobs of one window see the same boxes,
    // as in the program. The map holds pointers, so a returned reference stays valid when another
    // window's form is added.
    Form& form(const QString& window) {
        auto& f = forms[window];
        if (!f) f = std::make_unique<Form>(controlsForWindow(window));
        return *f;
    }
    // Sets a box of the job's window; "@" stands for the test's folder.
    void set(const QString& job, const QString& control, const QString& value) {
        // The job must be registered, as the lookup is used unchecked. Each @ in the value is
        // replaced, so a text that needs a literal @ cannot go through here: "@/m1" becomes the m1
        // folder under the test's own.
        form(jobRegistry().find(job)->window).setText(control, QString(value).replace(u'@', dir.path()));
    }
    void check(const QString& job, const QString& control) {
        // Can only switch on: a checked option stays on for the later jobs of the same test unless
        // the form itself clears it.
        form(jobRegistry().find(job)->window).setChecked(control, true);
    }

    // Runs the job as its button does, until it ends; stopWhen: the stop button is clicked once a line
    // it accepts is logged (the endless jobs).
    // routine: run in place of the job's own (the steps of its preview).
    Ended run(const QString& name, const std::function<bool(const QString&)>& stopWhen = {}, JobFn routine = {}) {
        const JobSpec* spec = jobRegistry().find(name);
        // An ASSERT cannot be used in a function that returns a value, hence the check followed by
        // an empty result. The callers then stop at their own test for an empty log.
        EXPECT_NE(spec, nullptr) << name;
        if (!spec) return {};
        fx::LogLines log;
        BackgroundJob job(*spec, form(spec->window), log, app);
        job.setHost(&yes);
        std::mutex mutex;
        std::optional<JobEnd> end;
        // Set before the start, so that even a very short job cannot end unheard. The mutex guards
        // the value because the callback may come from the job's thread.
        job.setOnEnd([&](const JobEnd& e) {
            std::lock_guard lock(mutex);
            end = e;
        });
        if (routine)
            job.start(routine);
        else
            job.start();
        bool stopped = false;
        // The condition is polled and also does the clicking of the stop button. It reads the
        // whole log each time, so a line written between two polls is still found.
        const bool ended = fx::eventually(
            [&] {
                if (stopWhen && !stopped)
                    for (const QString& line : log.all())
                        if (stopWhen(line)) {
                            // The flag keeps the request to one click, although the accepted line
                            // remains in the log for later polls.
                            job.requestStop();
                            stopped = true;
                            break;
                        }
                return !job.running();
            },
            60000);
        EXPECT_TRUE(ended) << name;
        // After a timeout the job may still be going; asking it to stop first gives the join a
        // chance to return.
        job.requestStop();
        // The join must come before the return: the callback writes to locals of this function. It
        // also means the log is complete when it is copied below.
        job.join();
        std::lock_guard lock(mutex);
        return {end.value_or(JobEnd{}), log.all()};
    }

    // The run's last line is the expected one, it is the line the run ended with, and the desktop is
    // told that line.
    void expectEnd(const QString& name, QString expected, const std::function<bool(const QString&)>& stopWhen = {}) {
        // The checks below are shared by many jobs, so the trace is what tells which job a failure
        // belongs to.
        SCOPED_TRACE(name.toStdString());
        // The folder is put in with native separators, as the jobs show paths, whereas set() types
        // it with forward slashes.
        expected.replace(u'@', QDir::toNativeSeparators(dir.path()));
        const Ended e = run(name, stopWhen);
        // This ends only the helper, not the test: the caller goes on to its next job.
        ASSERT_FALSE(e.lines.isEmpty());
        EXPECT_EQ(e.lines.last(), expected) << e.lines.join(u'\n').toStdString();
        EXPECT_EQ(e.end.summary, expected);
        EXPECT_EQ(noticeFor(QStringLiteral("任务"), e.end).body, expected);
    }

    // The job's preview planned as its button plans it, then the run of exactly its steps: it ends on
    // expected too.
    void expectPreviewEnd(const QString& name, QString expected) {
        SCOPED_TRACE("preview of " + name.toStdString());
        expected.replace(u'@', QDir::toNativeSeparators(dir.path()));
        const JobSpec* spec = jobRegistry().find(name);
        // Testing both in one condition keeps a missing job from being dereferenced, and a job
        // without a preview from being called.
        ASSERT_TRUE(spec && spec->preview) << name.toStdString();
        fx::LogLines log;
        StopToken stop;
        // The plan is made here on the test's thread with a log of its own, so its lines do not
        // mix with those of the run. Context, log and stop token live to the end of this function,
        // hence through the run of the planned steps.
        JobContext ctx{form(spec->window), log, stop, app};
        const StepsPreview preview = spec->preview(ctx);
        ASSERT_TRUE(preview.ready) << log.all().join(u'\n').toStdString();
        const Ended e = run(name, {}, preview.run);
        ASSERT_FALSE(e.lines.isEmpty());
        EXPECT_EQ(e.lines.last(), expected) << e.lines.join(u'\n').toStdString();
        EXPECT_EQ(e.end.summary, expected);
        EXPECT_EQ(noticeFor(QStringLiteral("任务"), e.end).body, expected);
    }

    // Members are destroyed in reverse order, so the forms, services and settings go first and the
    // folder they refer to goes last.
    QTemporaryDir dir;
    std::unique_ptr<fx::EnvVar> home, xdg;
    AppContext app;
    Services services;
    Yes yes;
    std::map<QString, std::unique_ptr<Form>> forms;
};

TEST_F(Summaries, TheFileToolsOfTheQuickWindowCountWhatTheyDid) {
    write("m1/1.甲.mp4");
    write("m1/乙.mp4");
    set("strip-leading", nametools::kFolderBox, "@/m1");
    // Only the numbered file counts; 乙.mp4 has nothing to strip and appears neither as a success
    // nor as skipped.
    expectEnd("strip-leading", "去除文件名前的序号完成：成功1个，失败0个");

    write("m2/甲_1.mp4");
    write("m2/乙_2.mp4");
    write("m2/乙.mp4");
    set("strip-trailing", nametools::kFolderBox, "@/m2");
    // 甲_1 becomes 甲. 乙_2 would become 乙.mp4, which exists already, so it is the one skipped.
    expectEnd("strip-trailing", "去除文件名后的序号完成：成功1个，失败0个，跳过1个");

    write("m3/a.mp4");
    write("m3/ab.mp4");
    set("near-dups", nametools::kFolderBox, "@/m3");
    expectEnd("near-dups", "移动重复文件完成：成功1个，失败0个");

    write("m4/😀x.mp4");
    set("clean-symbols", nametools::kFolderBox, "@/m4");
    expectEnd("clean-symbols", "删除特殊符号完成：成功1个，失败0个");

    for (const char* f : {"s/a.mp4", "s/b.mp4", "s/c.mp4"}) write(QString::fromUtf8(f));
    set("split", sorting::kSplitMaterialBox, "@/s");
    set("split", sorting::kSplitParentBox, "@/parts");
    set("split", sorting::kSplitCountBox, "2");
    check("split", sorting::kSplitCreateRadio);
    // Three files at two per folder fill one folder and leave one over. The success count is of
    // files, 2, not of folders.
    expectEnd("split", "分配素材完成：成功2个，失败0个（1个文件不够分满一个子目录，留在素材目录）");

    // An empty file stands for a damaged video, the kind this run is told to sort out.
    write("c/empty.mp4", {});
    set("classify", sorting::kClassifyFolderBox, "@/c");
    set("classify", sorting::kClassifyTargetBox, "@/damaged");
    check("classify", sorting::kDamagedRadio);
    expectEnd("classify", "按分辨率分类完成：成功1个，失败0个");

    write("t/1.mp4");
    write("t/2.mp4");
    set("title-rename", titles::kVideoFolderBox, "@/t");
    set("title-rename", titles::kLibraryBox, "标题一");
    // Two videos share a library of one title, so the second is counted apart as lacking a title,
    // not as failed.
    expectEnd("title-rename", "标题库改名完成：成功1个，失败0个，因标题不够未改名1个");

    write("w/a.png", picture(10, 100));
    write("w/b.png", "not a picture");
    set("watermark", watermark::kFolderBox, "@/w");
    expectEnd("watermark", "去水印完成：成功1张，失败1张");

    write("h/a.html", "<p>x</p>");
    write("h/b.html", "<p>y</p>");
    write("h/b.txt", "converted before");
    set("html2txt", htmltext::kFolderBox, "@/h");
    check("html2txt", htmltext::kIgnoreImages);
    // b.html is skipped because b.txt is already there; only a.html is converted.
    expectEnd("html2txt", "html转txt完成：成功1个，失败0个，跳过1个");

    write("sim/a.png", picture(80, 60));
    write("sim/b.png", picture(80, 60));
    set("similar-find", similar::kFolderBox, "@/sim");
    expectEnd("similar-find", "查找完成：2个文件中找到1组相似素材，可移动1个重复项");
    // No box is set for the move: it works on what the search just found, so it must come after
    // it. A group of two keeps one picture and moves the other.
    expectEnd("similar-move", "移动完成：1个重复项已移到 @/sim/重复文件");
}

// A run started from a tool's 预览 ends on the same line as a run of the tool itself.
TEST_F(Summaries, ARunFromThePreviewEndsOnTheToolsOwnLine) {
    // Two equal sets of files, since a run uses its files up: the tool itself works on a, the run
    // from its preview on b.
    for (const char* folder : {"a", "b"}) {
        const QString f = QString::fromUtf8(folder);
        write(f + "/trail/甲_1.mp4");
        write(f + "/trail/乙_2.mp4");
        write(f + "/trail/乙.mp4");
        for (const char* name : {"s/a.mp4", "s/b.mp4", "s/c.mp4"}) write(f + u'/' + QString::fromUtf8(name));
        write(f + "/t/1.mp4");
        write(f + "/t/2.mp4");
        write(f + "/w/a.png", picture(10, 100));
        write(f + "/w/b.png", "not a picture");
        write(f + "/d/a.mp4");
        write(f + "/d/ab.mp4");
    }
    const struct {
        const char* job;
        QString box, folder, line;
    } cases[] = {
        {"strip-trailing", nametools::kFolderBox, "trail", "去除文件名后的序号完成：成功1个，失败0个，跳过1个"},
        {"split", sorting::kSplitMaterialBox, "s", "分配素材完成：成功2个，失败0个（1个文件不够分满一个子目录，留在素材目录）"},
        {"title-rename", titles::kVideoFolderBox, "t", "标题库改名完成：成功1个，失败0个，因标题不够未改名1个"},
        {"watermark", watermark::kFolderBox, "w", "去水印完成：成功1张，失败1张"},
        {"near-dups", nametools::kFolderBox, "d", "移动重复文件完成：成功1个，失败0个"},
    };
    set("split", sorting::kSplitCountBox, "2");
    check("split", sorting::kSplitCreateRadio);
    set("title-rename", titles::kLibraryBox, "标题一");
    for (const auto& c : cases) {
        const QString job = QString::fromUtf8(c.job);
        set(job, c.box, "@/a/" + c.folder);
        // The target is separate for each half too, so the second split does not meet the folders
        // made by the first.
        if (job == u"split") set(job, sorting::kSplitParentBox, "@/a/parts");
        expectEnd(job, c.line);
        set(job, c.box, "@/b/" + c.folder);
        if (job == u"split") set(job, sorting::kSplitParentBox, "@/b/parts");
        expectPreviewEnd(job, c.line);
    }

    // The move of the similar pictures the search found.
    write("sim/a.png", picture(80, 60));
    write("sim/b.png", picture(80, 60));
    set("similar-find", similar::kFolderBox, "@/sim");
    expectEnd("similar-find", "查找完成：2个文件中找到1组相似素材，可移动1个重复项");
    expectPreviewEnd("similar-move", "移动完成：1个重复项已移到 @/sim/重复文件");
}

TEST_F(Summaries, TheTitleLibraryToolsSayWhatTheyMade) {
    set("title-fission", titles::kLibraryBox, "甲\n乙");
    check("title-fission", titles::kSuffixRadio);
    set("title-fission", titles::kKeywordBox, "一\n二\n三");
    // Each of the 2 titles is joined with each of the 3 keywords: 2 x 3 = 6. The restore after it
    // depends on this run having replaced the library.
    expectEnd("title-fission", "标题裂变完成：2个标题裂变为6个");
    expectEnd("title-restore", "已恢复裂变前的标题库：2个标题");
    set("title-clean", titles::kLibraryBox, "#话题 标题\n别的");
    check("title-clean", titles::kTopicsCheck);
    expectEnd("title-clean", "删除完成：2行中改动了1行，结果在下方的结果框");
    // The backup is not held by this fixture, so it is dropped by hand to keep it from reaching
    // another test.
    forgetTitleBackup();
}

// The undo buttons beside the quick log end on what they brought back (the journal's own line).
TEST_F(Summaries, TheUndoButtonsSayWhatTheyBroughtBack) {
    write("m/1.甲.mp4");
    set("strip-leading", nametools::kFolderBox, "@/m");
    expectEnd("strip-leading", "去除文件名前的序号完成：成功1个，失败0个");
    // expectEnd does not fit here: the log line carries the prefix 撤销完成, while the notice has only
    // the text after it.
    const Ended e = run(QStringLiteral("undo-last"));
    EXPECT_EQ(e.lines.last(), QStringLiteral("撤销完成：恢复1个，失败0个")) << e.lines.join(u'\n').toStdString();
    EXPECT_EQ(noticeFor(QStringLiteral("任务"), e.end).body, QStringLiteral("恢复1个，失败0个"));
    EXPECT_TRUE(fx::exists(at("m/1.甲.mp4")));
}

// The AI rename, its preview, the apply of the preview and the undo, on both windows.
TEST_F(Summaries, TheRenameJobsOfBothWindows) {
    // The same four jobs exist under plain and prefixed names; the prefix also gives each round
    // its own folder, r and rquick-.
    for (const QString& prefix : {QString(), QStringLiteral("quick-")}) {
        SCOPED_TRACE(prefix.toStdString());
        const QString folder = QStringLiteral("r%1").arg(prefix);
        write(folder + QStringLiteral("/旧标题.mp4"));
        set(prefix + "rename", titleRename::kFolderBox, "@/" + folder);
        expectEnd(prefix + "rename", "共1个：成功1个，未改名0个，失败0个");
        // The undo brings the old name back, without which the preview would have no 旧标题.mp4 to
        // plan for. The apply in turn relies on the preview just made.
        expectEnd(prefix + "undo", "撤销改名完成：恢复1个，失败0个");
        expectEnd(prefix + "rename-preview", "共1个：可改名1个，不能改名0个，改写失败0个");
        expectEnd(prefix + "rename-apply", "共1个：成功1个，未改名0个，失败0个");
        EXPECT_TRUE(fx::exists(at(folder + QStringLiteral("/新标题.mp4"))));
    }
}

TEST_F(Summaries, TheServiceJobsSayTheirResult) {
    write("cv/a.mp4");  // no picture of its own: portrait by default
    set("covers", covers::kFolderBox, "@/cv");
    set("covers", covers::kIntervalBox, "0");
    expectEnd("covers", "封面制作完成：成功1个，失败0个");

    set("chat", chat::kQuestionBox, "你好");
    // The 3 is the length of the server's answer, 新标题.
    expectEnd("chat", "提问完成：回答共3字，已写入回答框");
    set("similarity", similarity::kText1, "一");
    set("similarity", similarity::kText2, "二");
    expectEnd("similarity", "相似度检测完成：文本相似度75%");
    expectEnd("external-ip", "查询外网ip完成：203.0.113.7");

    // A set whose server has none of its pictures.
    expectEnd("imageset-mountains", "下载山峰图片完成，保存在：" +
                                        QDir::toNativeSeparators(app.runDir + QStringLiteral("/下载/山峰图片885/")) +
                                        "，共0张，失败885张");
}

TEST_F(Summaries, TheVideoJobsCountTheirClipsAndSayWhyAShortOneHasNoCover) {
    ASSERT_TRUE(makeClip(at("src/a.mp4"), "0.5"));
    set("transcode", video::kSourceBox, "@/src");
    set("transcode", video::kWidthBox, "32");
    set("transcode", video::kHeightBox, "24");
    expectEnd("transcode", "转码结束：成功1个，失败0个");

    // The default seconds 5 to 5 on a clip of one second.
    ASSERT_TRUE(makeClip(at("v/a.mp4"), "1"));
    set("screenshots", video::kVideoBox, "@/v");
    // Second 5 lies past the end of a one-second clip, so the video fails, and the line gives the
    // reason with its own count.
    expectEnd("screenshots", "截图失败：成功0个，失败1个（1个视频短于第5秒，请把截图的秒数改小）");
}

// The endless jobs say, when they are stopped, that they stopped and what they made.
TEST_F(Summaries, StoppingTheImageLoopOrTheMonitorSaysSo) {
    set("image-loop", imageloop::kSaveBox, "@/pictures");
    set("image-loop", imageloop::kPromptsBox, "一张图");
    set("image-loop", imageloop::kIntervalBox, "30");
    // The stop waits for the pause after the first picture, which fixes the count at exactly 1.
    // The 30 in the awaited line is the value typed in the interval box; change both together.
    expectEnd("image-loop", "生图已停止：成功1张，失败0张",
              [](const QString& line) { return line.startsWith(QStringLiteral("稍等30秒")); });

    // The folder must exist but stay empty, so the monitor has nothing to rewrite and both counts
    // are 0.
    QDir().mkpath(at("watched"));
    set("monitor", monitor::kWatchedBox, "@/watched");
    set("monitor", monitor::kSaveBox, "@/saved");
    expectEnd("monitor", "监控改写已停止：成功0篇，失败0篇",
              [](const QString& line) { return line == QStringLiteral("继续监控文章"); });
}

// A job that could do nothing says why in its one line: the folder box, the kinds of file, the clip.
TEST_F(Summaries, AJobThatCouldDoNothingSaysWhy) {
    write("m/1.甲.mp4");
    // A text file only, so the folder exists yet holds nothing of the kinds that the html, video,
    // picture and similar jobs look for.
    write("notes/a.txt");
    // Worked out at run time because SetUp has moved HOME into the test's folder, and the
    // message's example path follows it.
    const QString home = QDir::toNativeSeparators(QDir::homePath() + QStringLiteral("/素材"));
    const struct {
        const char* job;
        QString box, typed, line;
    } cases[] = {
        {"strip-leading", nametools::kFolderBox, "@/none", "素材目录不存在：@/none"},
        {"strip-leading", nametools::kFolderBox, "m", "素材目录不是完整的路径，请填写从根目录开始的文件夹（例如 " + home + "）：m"},
        {"near-dups", nametools::kFolderBox, "file://elsewhere/m", "素材目录是其他电脑上的地址，只能处理本机的文件夹：file://elsewhere/m"},
        {"clean-symbols", nametools::kFolderBox, "https://example.com/m", "素材目录是一个网址，只能处理本机的文件夹：https://example.com/m"},
        {"rename", titleRename::kFolderBox, "@/none", "素材目录不存在：@/none"},
        {"html2txt", htmltext::kFolderBox, "@/notes", "html转txt失败：目录里没有HTML文件（.htm、.html）：@/notes"},
        {"screenshots", video::kVideoBox, "@/notes", "截图失败：视频目录里没有 mp4 或 ts 视频：@/notes"},
        {"transcode", video::kSourceBox, "@/none", "素材目录不存在：@/none"},
        {"covers", covers::kFolderBox, "@/notes", "封面制作失败：素材目录里没有 mp4 视频：@/notes"},
        {"watermark", watermark::kFolderBox, "@/notes", "去水印失败：图片目录里没有图片（jpg、png、bmp）：@/notes"},
        {"similar-find", similar::kFolderBox, "@/notes", "查找相似素材失败：素材目录里没有图片或视频：@/notes"},
    };
    for (const auto& c : cases) {
        set(QString::fromUtf8(c.job), c.box, c.typed);
        expectEnd(QString::fromUtf8(c.job), c.line);
    }
    // A file:// address of this computer is its folder.
    set("strip-leading", nametools::kFolderBox, QUrl::fromLocalFile(at("m")).toString());
    // This succeeds only because the refused runs above left 1.甲.mp4 untouched.
    expectEnd("strip-leading", "去除文件名前的序号完成：成功1个，失败0个");
}
}  // namespace
