/*
 * Runs the cover job and the image loop job against a loopback server that plays both the picture
 * generator and the picture host. A fixture test fills boxes of a real form, runs a job on the
 * test thread or a worker, then compares the requests received, the files on disk and the logged
 * lines. The log listener ties this together: it stores each line under the fixture's mutex, wakes
 * waiting tests and can request a stop. Loop tests need such a stop to get the job to return, so
 * they arrange it before or during the run.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "images/covers.h"
#include "images/imageloop.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "shell/serviceconfig.h"
#include "support/fixtures.h"
#include "support/loopback_server.h"

namespace {
using namespace std::chrono_literals;

// Encodes a single-colour picture in memory. The string is binary data, zero bytes included,
// because toStdString() copies by length.
std::string imageBytes(int w, int h, const char* format) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(200, 120, 40));
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return b.data().toStdString();
}

// Decodes the file rather than trusting its presence: a missing or unreadable picture gives
// QSize(0, 0), so a size check also proves that the saved cover is a whole picture.
QSize sizeOf(const QString& path) {
    return QImage(path).size();
}

// Has ffmpeg write a clip of 0.2 seconds in one flat colour, creating the parent folders first.
// The -y flag matters because a question about overwriting would leave the process waiting for
// input. Returns false when ffmpeg cannot be started, fails or takes over 120 seconds.
bool makeVideo(const QString& path, int w, int h) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("color=c=blue:s=%1x%2:d=0.2").arg(w).arg(h),
             "-c:v", "mpeg4", path});
    return p.waitForFinished(120000) && p.exitCode() == 0 && QFileInfo::exists(path);
}

// The image service and the image server in one loopback server: POST /gen answers with the
// addresses that answerFor() names, GET /img/... serves the pictures made in the test.
class ImageService {
   public:
    ImageService() : server_([this](const fx::HttpRequest& r) { return handle(r); }) {}

    QString genUrl() const { return QString::fromStdString(server_.url()) + QStringLiteral("/gen"); }
    std::string img(const std::string& name) const { return server_.url() + "/img/" + name; }
    // Replaces a picture that already has this name. The lock is needed because handle() reads the
    // map on the server's side while a job is running.
    void addImage(const std::string& name, std::string bytes) {
        std::lock_guard lock(mutex_);
        images_[name] = std::move(bytes);
    }
    // The answer for a prompt; by default one address, /img/a.jpg.
    void setAnswer(std::function<fx::HttpResponse(const std::string& prompt)> f) {
        // An empty function is allowed and brings back the default answer, since handle() tests
        // answer_ before calling it.
        std::lock_guard lock(mutex_);
        answer_ = std::move(f);
    }
    // Builds the service's JSON by hand. One address u gives
    // {"code":0,"list":[{"id":0,"originUrl":"u"}]}. The addresses go in unescaped, so they must
    // not contain quotes or backslashes.
    static fx::HttpResponse addresses(const std::vector<std::string>& urls) {
        std::string body = "{\"code\":0,\"list\":[";
        for (size_t i = 0; i < urls.size(); ++i)
            body +=
                (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"originUrl\":\"" + urls[i] + "\"}";
        return {200, {}, body + "]}"};
    }
    // Collects the decoded prompts since the server started, not since the last run, so tests with
    // several runs compare counts. The text after the first '=' is the prompt; without one, npos +
    // 1 wraps to 0 and the whole body is returned.
    std::vector<std::string> prompts() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            if (r.path() == "/gen") out.push_back(fx::percentDecode(r.body.substr(r.body.find('=') + 1)));
        return out;
    }
    // Paths of the requests other than /gen, which shows what a job downloaded and what it left
    // alone.
    std::vector<std::string> fetched() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            if (r.path() != "/gen") out.push_back(r.path());
        return out;
    }

   private:
    // Holds the mutex for the whole request, also while answer_ runs. An answer function must
    // therefore not call addImage() or setAnswer(), which would lock the same mutex again; img()
    // and addresses() take no lock and are fine.
    fx::HttpResponse handle(const fx::HttpRequest& r) {
        std::lock_guard lock(mutex_);
        // The prompt starts at index 7 of the body, so a field name of six characters and its '='
        // are expected in front of it.
        if (r.path() == "/gen")
            return answer_ ? answer_(fx::percentDecode(r.body.substr(7))) : addresses({img("a.jpg")});
        if (r.path().rfind("/img/", 0) != 0) return {404, {}, "no"};
        // Cuts the five characters of "/img/": "/img/a.jpg" looks up "a.jpg".
        const auto it = images_.find(r.path().substr(5));
        if (it == images_.end()) return {404, {}, "no"};
        // The type is image/jpeg whatever the bytes are, even when a test stores a PNG under the
        // name.
        return {200, {{"Content-Type", "image/jpeg"}}, it->second};
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> images_;
    std::function<fx::HttpResponse(const std::string&)> answer_;
    // Declared last so that it is built after, and destroyed before, the mutex, the pictures and
    // the answer function that its handler uses.
    fx::LoopbackServer server_;
};

// One main window's worth of state for a job run without a window.
class JobRun : public ::testing::Test {
   protected:
    // Clears the service environment first, because environment variables can override the
    // settings stored below. Both pause boxes are set to 0 so that a test waits only when it asks
    // for a pause.
    void SetUp() override {
        fx::clearServiceEnv();
        ASSERT_TRUE(dir.isValid());
        app.runDir = dir.path() + QStringLiteral("/run");
        app.dataRoot = dir.path() + QStringLiteral("/data");
        QDir().mkpath(app.runDir);
        app.services.setValue(QStringLiteral("image_provider"), QStringLiteral("plain"));
        app.services.setValue(QStringLiteral("image_url"), service.genUrl());
        service.addImage("a.jpg", imageBytes(100, 200, "JPEG"));
        // Drops the first nine characters of every line so that tests compare the message alone.
        // onLine is called with the mutex held, so a hook must not call logged() or waitForLine().
        log.addListener([this](const QString& line) {
            std::lock_guard lock(mutex);
            lines << line.mid(9);
            if (onLine) onLine(line.mid(9));
            cv.notify_all();
        });
        form.setText(QStringLiteral("编辑框_ai生图间隔秒1"), QStringLiteral("0"));
        form.setText(QStringLiteral("编辑框_ai生图间隔秒"), QStringLiteral("0"));
    }

    void run(void (*job)(JobContext&)) { run(job, stop); }
    // Calls the job directly and returns when the job does. Whatever is to stop it must be in
    // place beforehand, or come from another thread.
    void run(void (*job)(JobContext&), StopToken& token) {
        JobContext ctx{form, log, token, app, QString()};
        job(ctx);
    }
    // Runs the job on a thread; the caller stops it and calls join().
    void start(void (*job)(JobContext&)) {
        // Uses the fixture's own stop token. The thread must be joined before the fixture goes
        // away, since destroying a joinable std::thread ends the process.
        worker = std::thread([this, job] { run(job); });
    }
    // Waits (generously) until a logged line satisfies pred.
    bool waitForLine(const std::function<bool(const QString&)>& pred) {
        // The predicate looks at all stored lines, so a line logged before the call counts too and
        // no wake-up can be missed. It runs with the mutex held and must not lock it. The result
        // is false after 120 seconds without a match.
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 120s, [&] { return std::any_of(lines.begin(), lines.end(), pred); });
    }
    void join() {
        if (worker.joinable()) worker.join();
    }
    QStringList logged() {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Stops the job from inside the log once the nth pause line is written.
    void stopAfterPauses(int n) { stopAfterPauses(n, stop); }
    // The count lives inside the hook and starts at 0 on each call, which also replaces the
    // previous hook. The token is held by reference and must outlive every line logged while the
    // hook is set.
    void stopAfterPauses(int n, StopToken& token) {
        onLine = [&token, n, count = 0](const QString& line) mutable {
            if (line.startsWith(QStringLiteral("稍等")) && ++count == n) token.requestStop();
        };
    }
    // Lets a test write its expected files in any order before comparing them with fx::tree().
    static QStringList sorted(QStringList l) {
        l.sort();
        return l;
    }
    static QString native(const QString& p) { return QDir::toNativeSeparators(p); }

    // Declared first and so destroyed last, after the server, the log and the worker that may use
    // paths in it.
    QTemporaryDir dir;
    ImageService service;
    AppContext app;
    Form form{mainWindowControls()};
    RunLog log;
    // Nothing here resets it once a stop is requested, so tests that stop several runs in turn
    // give each run a token of its own.
    StopToken stop;
    // Guards lines, which the job's side appends to while the test reads or clears them.
    std::mutex mutex;
    std::condition_variable cv;
    QStringList lines;
    // Set before the job starts, because the listener reads it on whichever thread logs.
    std::function<void(const QString&)> onLine;
    std::thread worker;
};

using Covers = JobRun;
using ImageLoop = JobRun;

// A 64x48 clip must ask for 4:3 and a 48x64 clip for 3:4. The second clip lies in a subfolder, so
// the walk has to be recursive and save each cover next to its own video.
TEST_F(Covers, FolderModeMakesCoversBesideVideosByOrientation) {
    const QString root = dir.path() + QStringLiteral("/v");
    ASSERT_TRUE(makeVideo(root + QStringLiteral("/a.mp4"), 64, 48));
    ASSERT_TRUE(makeVideo(root + QStringLiteral("/sub/b.mp4"), 48, 64));
    form.setText(QStringLiteral("编辑框_待制作封面图目录"), root);

    run(coverJob);

    // Two requests at once (image_parallel defaults to 2): they may arrive in either order.
    std::vector<std::string> prompts = service.prompts();
    std::sort(prompts.begin(), prompts.end());
    EXPECT_EQ(prompts, (std::vector<std::string>{"生成视频封面图片，视频标题为：a,图片比例为4:3",
                                                 "生成视频封面图片，视频标题为：b,图片比例为3:4"}));
    // The served picture is 100x200 and 8 % is cut off its height: 200 * 92 / 100 = 184. The width
    // stays.
    EXPECT_EQ(sizeOf(root + QStringLiteral("/a.jpg")), QSize(100, 184));
    EXPECT_EQ(sizeOf(root + QStringLiteral("/sub/b.jpg")), QSize(100, 184));
    const QStringList l = logged();
    EXPECT_TRUE(l.contains(QStringLiteral("封面保存成功：") + native(root + QStringLiteral("/a.jpg"))));
    EXPECT_TRUE(l.contains(QStringLiteral("封面保存成功：") + native(root + QStringLiteral("/sub/b.jpg"))));
    // The pause line is written after the last cover too, so it closes the log.
    EXPECT_EQ(l.last(), QStringLiteral("稍等0秒后继续下一组图片生成"));
}

// A photo-like JPEG: noise compresses badly, so half the file is half the picture.
std::string noisyJpeg() {
    QImage img(400, 300, QImage::Format_RGB32);
    // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same noise on every run.
    // Red and green come from the high bits of the seed, blue from the column.
    quint32 seed = 11;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            img.setPixel(x, y, qRgb(int(seed >> 24), int(seed >> 16) & 255, x & 255));
        }
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG", 90);
    return b.data().toStdString();
}

// In each case the run fails at a different stage: at the service, while checking the picture, or
// at the size limit. A file already at the target path must neither be reported as a new cover nor
// be changed.
TEST_F(Covers, OldCoverDoesNotTurnAFailureIntoSuccess) {
    const std::string jpeg = noisyJpeg();
    const struct {
        const char* name;
        const char* maxImageMb;  // the service setting, through its environment override
        bool answered;
        std::string picture;
        const char* reason;
    } cases[] = {
        {"service fails", nullptr, false, "", nullptr},
        {"half a JPEG, its length announced", nullptr, true, jpeg.substr(0, jpeg.size() / 2), "图片不完整"},
        {"past max_image_mb", "0.01", true, jpeg, "上限"},
    };
    const QString root = dir.path() + QStringLiteral("/v");
    ASSERT_TRUE(makeVideo(root + QStringLiteral("/a.mp4"), 64, 48));
    const QString cover = fx::writeFile(root + QStringLiteral("/a.jpg"), "old cover");
    form.setText(QStringLiteral("编辑框_待制作封面图目录"), root);
    app.services.setValue(QStringLiteral("ai_retries"), QStringLiteral("0"));  // the 500 is final at once
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for this run alone and removed right after it, so that the limit cannot reach later
        // cases or tests.
        if (c.maxImageMb) qputenv("ZELVOR_MAX_IMAGE_MB", c.maxImageMb);
        service.addImage("a.jpg", c.picture);
        service.setAnswer([&](const std::string&) {
            return c.answered ? ImageService::addresses({service.img("a.jpg")}) : fx::HttpResponse{500, {}, "busy"};
        });
        {
            // Keeps lines of the previous case from satisfying the checks below.
            std::lock_guard lock(mutex);
            lines.clear();
        }

        run(coverJob);
        qunsetenv("ZELVOR_MAX_IMAGE_MB");

        const QStringList l = logged();
        // This line belongs to a failed request to the service. When an address did arrive and
        // only the picture was bad, the save failure is logged without it.
        EXPECT_EQ(l.contains(QStringLiteral("制作图片失败")), !c.answered);
        EXPECT_TRUE(l.contains(QStringLiteral("封面保存失败：") + native(cover)));
        EXPECT_FALSE(l.join('\n').contains(QStringLiteral("封面保存成功")));
        if (c.reason) {
            EXPECT_TRUE(l.join('\n').contains(QString::fromUtf8(c.reason))) << l.join('\n').toStdString();
        }
        // The old content is not a picture, so comparing bytes shows that the file was not
        // rewritten at all.
        EXPECT_EQ(fx::readFile(cover), QByteArray("old cover"));
    }
}

// Blanks alone count as an empty box. Comparing the whole log also proves that the job gives up
// before any pause line, and no request may reach the service.
TEST_F(Covers, AnEmptyOrRootFolderBoxEndsWithOneLine) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("  "), QStringLiteral("请先设置要处理的素材目录")},
        // A walk of the whole disk would replace the picture beside every video on it.
        {QStringLiteral("/"), QStringLiteral("不能直接处理磁盘根目录，请选择素材所在的文件夹：/")},
    };
    for (const auto& [box, line] : cases) {
        {
            std::lock_guard lock(mutex);
            lines.clear();
        }
        form.setText(QStringLiteral("编辑框_待制作封面图目录"), box);
        run(coverJob);
        EXPECT_EQ(logged(), QStringList{line});
        EXPECT_TRUE(service.prompts().empty());
    }
}

// The four kinds of line in the box are a title whose cover exists, an empty line, a title padded
// with blanks and a title that climbs out of the folder. Only the padded one may lead to a
// request.
TEST_F(Covers, TextModeTrimsSkipsExistingAndRefusesUnsafeTitles) {
    service.addImage("a.jpg", imageBytes(90, 100, "PNG"));
    const QString saveFolder = app.runDir + QStringLiteral("/txt封面");
    const QString existing = fx::writeFile(saveFolder + QStringLiteral("/春天来了.jpg"), "kept");
    form.setChecked(QStringLiteral("单选框_封面图_从文本读取"), true);
    form.setChecked(QStringLiteral("单选框_封面比例43"), true);
    form.setText(QStringLiteral("编辑框_封面图_从文本读取"), QStringLiteral("春天来了\n\n  夏天  \t\n../秋天\n"));

    run(coverJob);

    // The test never fills this box; the job writes its default folder under runDir into it.
    EXPECT_EQ(form.text(QStringLiteral("编辑框_保存目录_txt封面")), native(saveFolder));
    EXPECT_EQ(service.prompts(), std::vector<std::string>{"生成视频封面图片，视频标题为：夏天,图片比例为4:3"});
    EXPECT_EQ(fx::readFile(existing), QByteArray("kept"));
    // The served picture is 90x100, and 100 * 92 / 100 leaves 92 rows.
    EXPECT_EQ(sizeOf(saveFolder + QStringLiteral("/夏天.jpg")), QSize(90, 92));
    const QStringList l = logged();
    // The next title must start directly after the skip line: a skipped title costs no request and
    // so no pause.
    const int skip = l.indexOf(QStringLiteral("3:4封面已存在，跳过：") + native(existing));
    ASSERT_GE(skip, 0);
    EXPECT_TRUE(l.value(skip + 1).startsWith(QStringLiteral("开始生成，请稍后"))) << l.value(skip + 1).toStdString();
    EXPECT_TRUE(l.last().endsWith(QStringLiteral("../秋天")));
    // Lists the whole run folder, not just the save folder, because "../秋天" joined to the save
    // folder would have put its picture one level up.
    EXPECT_EQ(fx::tree(dir.path() + QStringLiteral("/run")),
              sorted({QStringLiteral("txt封面/夏天.jpg"), QStringLiteral("txt封面/春天来了.jpg")}));
}

// An empty template falls back to a built-in sentence, a template without placeholders is sent as
// it is, and every occurrence of a placeholder is replaced. With no ratio button set here, the
// ratio is 3:4.
TEST_F(Covers, PromptFromTemplateAndThePause) {
    const struct {
        const char* tmpl;
        const char* interval;
        const char* prompt;
    } cases[] = {
        {"", "abc", "根据标题制作一个封面图，比例为3:4，标题是：春天来了"},
        {"画一张好看的图", "abc", "画一张好看的图"},
        {"[标题]|[比例]|[标题]", "5秒", "春天来了|3:4|春天来了"},
    };
    form.setChecked(QStringLiteral("单选框_封面图_从文本读取"), true);
    form.setText(QStringLiteral("编辑框_封面图_从文本读取"), QStringLiteral("春天来了"));
    form.setText(QStringLiteral("编辑框_保存目录_txt封面"), dir.path());
    for (const auto& c : cases) {
        // A cover left by the previous case would make the job skip the title and send nothing.
        QFile::remove(dir.path() + QStringLiteral("/春天来了.jpg"));
        form.setText(QStringLiteral("编辑框_封面制作提示词"), QString::fromUtf8(c.tmpl));
        form.setText(QStringLiteral("编辑框_ai生图间隔秒1"), QString::fromUtf8(c.interval));
        const size_t before = service.prompts().size();
        run(coverJob);
        ASSERT_EQ(service.prompts().size(), before + 1);
        EXPECT_EQ(service.prompts().back(), c.prompt);
        // The box text is echoed as typed, number or not: "5秒" gives "稍等5秒秒后…".
        EXPECT_EQ(logged().last(),
                  QStringLiteral("稍等") + QString::fromUtf8(c.interval) + QStringLiteral("秒后继续下一组图片生成"));
    }
}

TEST_F(Covers, OnlyTheFirstOfTwoImagesBecomesTheCover) {
    service.addImage("b.jpg", imageBytes(60, 60, "JPEG"));
    service.setAnswer([this](const std::string&) {
        return ImageService::addresses({service.img("a.jpg"), service.img("b.jpg")});
    });
    form.setChecked(QStringLiteral("单选框_封面图_从文本读取"), true);
    form.setText(QStringLiteral("编辑框_封面图_从文本读取"), QStringLiteral("春天"));
    form.setText(QStringLiteral("编辑框_保存目录_txt封面"), dir.path());

    run(coverJob);

    // The second address must not even be downloaded, which the file on disk alone could not show.
    EXPECT_EQ(service.fetched(), std::vector<std::string>{"/img/a.jpg"});
    EXPECT_EQ(sizeOf(dir.path() + QStringLiteral("/春天.jpg")), QSize(100, 184));
}

// The pause holds between the requests of each slot: one at a time it comes before the second
// request, with two slots before the third.
TEST_F(Covers, StopDuringThePauseEndsAtOnce) {
    form.setChecked(QStringLiteral("单选框_封面图_从文本读取"), true);
    form.setText(QStringLiteral("编辑框_封面图_从文本读取"), QStringLiteral("一\n二\n三"));
    form.setText(QStringLiteral("编辑框_保存目录_txt封面"), dir.path());
    form.setText(QStringLiteral("编辑框_ai生图间隔秒1"), QStringLiteral("3000"));
    // With one slot a single request goes out before the first pause; with two slots it is two.
    // The 3000 second pause far exceeds any wait in the test, so a finished join() means the stop
    // cut it short.
    for (const char* parallel : {"1", "2"}) {
        SCOPED_TRACE(parallel);
        StopToken token;
        app.services.setValue(QStringLiteral("image_parallel"), QString::fromLatin1(parallel));
        service.setAnswer({});
        const size_t before = service.prompts().size();
        {
            std::lock_guard lock(mutex);
            lines.clear();
        }

        // Starts the thread directly instead of through start(), which would use the fixture's
        // token; that one would stay stopped for the second round.
        worker = std::thread([this, &token] { run(coverJob, token); });
        // One pause line per cover already made: with two slots the third title waits in a pause.
        const int made = QByteArray(parallel).toInt();
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(cv.wait_for(lock, 120s, [&] {
                return std::count_if(lines.begin(), lines.end(), [](const QString& l) {
                           return l.startsWith(QStringLiteral("稍等3000秒"));
                       }) == made;
            }));
        }
        token.requestStop();
        join();

        EXPECT_EQ(service.prompts().size() - before, size_t(made));
        EXPECT_FALSE(logged().join(u'\n').contains(QStringLiteral("三.jpg")));
        // Without this the second round would find both covers, skip their titles and send only
        // the third.
        QFile::remove(dir.path() + QStringLiteral("/一.jpg"));
        QFile::remove(dir.path() + QStringLiteral("/二.jpg"));
    }
}

// Answers that come back out of order (the service takes longer for earlier titles) still give each
// title its own picture, and the log follows the list.
TEST_F(Covers, ParallelAnswersKeepTheListOrder) {
    const QStringList titles{QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"), QStringLiteral("四")};
    // Heights of 50, 100, 150 and 200 tell the pictures apart after saving.
    for (int i = 0; i < titles.size(); ++i) service.addImage(std::to_string(i) + ".jpg", imageBytes(100, 50 + 50 * i, "JPEG"));
    service.setAnswer([this, titles](const std::string& prompt) {
        const int i = int(titles.indexOf(QString::fromStdString(prompt)));
        fx::HttpResponse r = ImageService::addresses({service.img(std::to_string(i) + ".jpg")});
        // Delays of 600, 450, 300 and 150 ms make the last title's answer the first to be ready.
        r.delayMs = 150 * (int(titles.size()) - i);
        return r;
    });
    app.services.setValue(QStringLiteral("image_parallel"), QStringLiteral("4"));
    form.setChecked(QStringLiteral("单选框_封面图_从文本读取"), true);
    form.setText(QStringLiteral("编辑框_封面图_从文本读取"), titles.join(u'\n'));
    // The prompt is then exactly the title, which lets the answer function find its index in the
    // list.
    form.setText(QStringLiteral("编辑框_封面制作提示词"), QStringLiteral("[标题]"));
    form.setText(QStringLiteral("编辑框_保存目录_txt封面"), dir.path());

    run(coverJob);

    ASSERT_EQ(service.prompts().size(), 4u);
    // The shared start of the success and failure lines is the filter, so a failed save would also
    // break the comparison.
    QStringList saved;
    for (const QString& l : logged())
        if (l.startsWith(QStringLiteral("封面保存"))) saved << l;
    QStringList expected;
    for (int i = 0; i < titles.size(); ++i) {
        expected << QStringLiteral("封面保存成功：") + native(dir.path() + u'/' + titles[i] + QStringLiteral(".jpg"));
        // 8 % cropped off the bottom of the title's own picture.
        EXPECT_EQ(sizeOf(dir.path() + u'/' + titles[i] + QStringLiteral(".jpg")).height(), (50 + 50 * i) * 92 / 100)
            << titles[i].toStdString();
    }
    EXPECT_EQ(saved, expected);
}

// A stop with four requests in flight ends them at once: no cover is saved and no request starts after it.
TEST_F(Covers, StopWithRequestsInFlight) {
    // Atomic because the server's side counts while the test thread polls it.
    std::atomic<int> arrived{0};
    service.setAnswer([&arrived](const std::string&) {
        ++arrived;
        fx::HttpResponse r = ImageService::addresses({"http://127.0.0.1:9/never.jpg"});
        r.holdAfter = 0;  // the answer never completes
        return r;
    });
    app.services.setValue(QStringLiteral("image_parallel"), QStringLiteral("4"));
    form.setChecked(QStringLiteral("单选框_封面图_从文本读取"), true);
    // Six titles for four slots: two are still waiting at the stop and must never be sent.
    form.setText(QStringLiteral("编辑框_封面图_从文本读取"), QStringLiteral("1\n2\n3\n4\n5\n6"));
    form.setText(QStringLiteral("编辑框_保存目录_txt封面"), dir.path());

    start(coverJob);
    // Polls for at most 12000 * 10 ms, that is 120 seconds.
    for (int i = 0; i < 12000 && arrived < 4; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(arrived, 4);
    stop.requestStop();
    join();
    // Gives a request that wrongly started after the stop time to arrive and be counted.
    std::this_thread::sleep_for(200ms);

    EXPECT_EQ(arrived, 4);
    EXPECT_EQ(service.prompts().size(), 4u);
    EXPECT_EQ(fx::tree(dir.path() + QStringLiteral("/run")), QStringList{});
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/1.jpg")));
    EXPECT_FALSE(logged().join(u'\n').contains(QStringLiteral("封面保存")));
}

// A line splits at "-file=" only when a folder name follows. One empty marker at the end is
// tolerated, as in "a-file=b-file=", but text after a second marker makes the whole line the
// prompt. An unsplit line takes its position as folder name; the prompt itself may be empty.
TEST(PromptLine, SplitAtFileMarker) {
    const struct {
        const char* line;
        int position;
        const char* prompt;
        const char* subfolder;
    } cases[] = {
        {"画一只猫-file=猫", 1, "画一只猫", "猫"},
        {"没有目录", 3, "没有目录", "3"},
        {"末尾-file=", 2, "末尾-file=", "2"},
        {"a-file=b-file=", 4, "a", "b"},
        {"a-file=b-file=c", 5, "a-file=b-file=c", "5"},
        {"-file=狗", 6, "", "狗"},
        {"-file=", 7, "-file=", "7"},
    };
    for (const auto& c : cases) {
        const PromptLine p = splitPromptLine(QString::fromUtf8(c.line), c.position);
        EXPECT_EQ(p.prompt, QString::fromUtf8(c.prompt)) << c.line;
        EXPECT_EQ(p.subfolder, QString::fromUtf8(c.subfolder)) << c.line;
    }
}

TEST_F(ImageLoop, PromptLinesChooseTheirFolders) {
    const QString save = dir.path() + QStringLiteral("/out");
    form.setText(QStringLiteral("编辑框_ai图片保存目录"), save);
    form.setText(QStringLiteral("编辑框_制作图片提示词"),
                 QStringLiteral("画一只猫-file=猫\n\na-file=b-file=\n坏-file=../逃\n-file=狗\n第五行\n"));
    // One pause follows each of the four requests. The refused line sends nothing and adds no
    // pause line, so the fourth pause marks the end of the list.
    stopAfterPauses(4);

    run(imageLoopJob);

    EXPECT_EQ(service.prompts(), (std::vector<std::string>{"画一只猫", "a", "", "第五行"}));
    // Files are numbered across folders, from 1 to 4. The last line lands in folder 5 because
    // positions count the refused line but not the blank one.
    EXPECT_EQ(fx::tree(save), sorted({QStringLiteral("猫/1.jpg"), QStringLiteral("b/2.jpg"), QStringLiteral("狗/3.jpg"),
                                      QStringLiteral("5/4.jpg")}));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/逃")));
    EXPECT_TRUE(logged().join('\n').contains(QStringLiteral("坏-file=../逃")));
}

// The counter holds the last number used: from 41, two pictures become 42 and 43, and the file
// then says 43. If 42.jpg already exists, its number is passed over and the pictures become 43 and
// 44.
TEST_F(ImageLoop, CounterNumbersImagesAndIsWrittenAfterEachAnswer) {
    const struct {
        bool existing42;
        QStringList files;
        const char* counter;
    } cases[] = {
        {false, {QStringLiteral("42.jpg"), QStringLiteral("43.jpg")}, "43"},
        {true, {QStringLiteral("42.jpg"), QStringLiteral("43.jpg"), QStringLiteral("44.jpg")}, "44"},
    };
    service.addImage("b.jpg", imageBytes(50, 100, "JPEG"));
    service.setAnswer([this](const std::string&) {
        return ImageService::addresses({service.img("a.jpg"), service.img("b.jpg")});
    });
    for (const auto& c : cases) {
        // Each case gets its own folder, out0 or out1, so files of the first cannot occupy numbers
        // in the second.
        const QString save = dir.path() + QStringLiteral("/out") + QString::number(c.existing42);
        if (c.existing42) fx::writeFile(save + QStringLiteral("/猫/42.jpg"), "earlier picture");
        form.setText(QStringLiteral("编辑框_ai图片保存目录"), save);
        form.setText(QStringLiteral("编辑框_制作图片提示词"), QStringLiteral("画一只猫-file=猫"));
        app.imageCounter = 41;
        StopToken token;
        stopAfterPauses(1, token);

        run(imageLoopJob, token);

        QStringList want;
        for (const QString& f : c.files) want << QStringLiteral("猫/") + f;
        EXPECT_EQ(fx::tree(save), want);
        EXPECT_EQ(fx::readFile(app.counterPath()), QByteArray(c.counter));
        const QString last = save + QStringLiteral("/猫/") + c.files.last();
        EXPECT_EQ(sizeOf(last), QSize(50, 92));
        // The last two files are the two pictures of one answer in the order of their addresses,
        // also when an older 42.jpg stands before them.
        EXPECT_EQ(sizeOf(save + QStringLiteral("/猫/") + c.files[c.files.size() - 2]), QSize(100, 184));
        if (c.existing42) {
            EXPECT_EQ(fx::readFile(save + QStringLiteral("/猫/42.jpg")), QByteArray("earlier picture"));
        }
        EXPECT_TRUE(logged().contains(QStringLiteral("保存图片：") + native(last)));
    }
}

TEST_F(ImageLoop, CounterGoesPastThirtyOneBits) {
    service.setAnswer([this](const std::string&) { return ImageService::addresses({service.img("a.jpg")}); });
    const QString save = dir.path() + QStringLiteral("/big");
    form.setText(QStringLiteral("编辑框_ai图片保存目录"), save);
    form.setText(QStringLiteral("编辑框_制作图片提示词"), QStringLiteral("画一只猫"));
    // The largest signed 32-bit value; the next picture must be 2147483648 and not wrap to a
    // negative number, both in the file name and in the counter file.
    app.imageCounter = 2147483647;
    stopAfterPauses(1);

    run(imageLoopJob);

    EXPECT_EQ(fx::tree(save), QStringList{QStringLiteral("1/2147483648.jpg")});  // first prompt, its own folder
    EXPECT_EQ(fx::readFile(app.counterPath()), QByteArray("2147483648"));
}

TEST_F(ImageLoop, WaitsForPromptsAndFillsTheDefaultSaveFolder) {
    form.setText(QStringLiteral("编辑框_ai图片保存目录"), QString());
    form.setText(QStringLiteral("编辑框_制作图片提示词"), QStringLiteral("\n  \n"));
    // The line about missing prompts does not count as a pause, so the loop keeps waiting until a
    // real prompt has been sent.
    stopAfterPauses(1);

    start(imageLoopJob);
    ASSERT_TRUE(waitForLine([](const QString& l) { return l.startsWith(QStringLiteral("没有可用的提示词")); }));
    EXPECT_EQ(form.text(QStringLiteral("编辑框_ai图片保存目录")), native(app.runDir + QStringLiteral("/ai图片")));
    EXPECT_TRUE(service.prompts().empty());
    // Changes the box while the job is running: the loop has to read it again by itself instead of
    // keeping the text it started with.
    form.setText(QStringLiteral("编辑框_制作图片提示词"), QStringLiteral("画-file=x"));
    join();

    EXPECT_EQ(service.prompts(), std::vector<std::string>{"画"});
    EXPECT_EQ(fx::tree(app.runDir + QStringLiteral("/ai图片")), QStringList{QStringLiteral("x/1.jpg")});
    EXPECT_EQ(logged().first(), QStringLiteral("开始生成，请稍后，大约需要30~60秒左右"));
}

TEST_F(ImageLoop, StopDuringThePauseEndsAtOnce) {
    form.setText(QStringLiteral("编辑框_ai图片保存目录"), dir.path());
    form.setText(QStringLiteral("编辑框_制作图片提示词"), QStringLiteral("一\n二"));
    form.setText(QStringLiteral("编辑框_ai生图间隔秒"), QStringLiteral("3000"));
    // A successful status with a body that is no address list: no picture results, yet the counter
    // file is written, still 0, and the pause follows as usual.
    service.setAnswer([](const std::string&) { return fx::HttpResponse{200, {}, "no image today"}; });

    start(imageLoopJob);
    ASSERT_TRUE(waitForLine([](const QString& l) { return l.startsWith(QStringLiteral("稍等3000秒")); }));
    stop.requestStop();
    join();

    EXPECT_EQ(service.prompts().size(), 1u);
    EXPECT_EQ(fx::readFile(app.counterPath()), QByteArray("0"));
    // Nothing may be logged after the stop, so the pause line stays the last one.
    EXPECT_TRUE(logged().last().startsWith(QStringLiteral("稍等3000秒")));
}

// A killed run leaves its temp folder (with a partial download) behind; the next start of the same
// job removes it, but never a folder that a live run holds or one of the other job.
TEST_F(ImageLoop, NextStartRemovesWhatAKilledRunLeft) {
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QString tmp = dir.path() + QStringLiteral("/tmp");
    // Points temporary folders at a directory of the test's own, so that the clean-up sees just
    // the folders planted here. The old value is put back after the run.
    qputenv("TMPDIR", tmp.toUtf8());
    const QString dead = tmp + QStringLiteral("/zelvor-images-loop-dead01");
    const QString live = tmp + QStringLiteral("/zelvor-images-loop-live01");
    const QString covers = tmp + QStringLiteral("/zelvor-covers-dead02");
    fx::writeFile(dead + QStringLiteral("/.zelvor-dl-x1y2z3"), QByteArray(1 << 20, 'p'));
    fx::writeFile(dead + QStringLiteral("/7.jpg"), "whole");
    fx::writeFile(live + QStringLiteral("/.zelvor-dl-a1b2c3"), "being written");
    fx::writeFile(covers + QStringLiteral("/.zelvor-dl-d4e5f6"), "other job");
    // Holding the lock is what marks this folder as belonging to a live run; tryLock(0) fails at
    // once instead of waiting.
    QLockFile held(live + QStringLiteral("/.lock"));
    ASSERT_TRUE(held.tryLock(0));
    // Makes the leftovers an hour old. This has to come after all files are written, because
    // creating a file in a folder renews the folder's own time.
    const timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const QString& f : QStringList{dead + QStringLiteral("/.zelvor-dl-x1y2z3"), dead, covers})
        ASSERT_EQ(::utimes(QFile::encodeName(f).constData(), hourAgo), 0);

    form.setText(QStringLiteral("编辑框_ai图片保存目录"), dir.path() + QStringLiteral("/out"));
    form.setText(QStringLiteral("编辑框_制作图片提示词"), QStringLiteral("画"));
    stopAfterPauses(1);
    run(imageLoopJob);
    qputenv("TMPDIR", savedTmp);

    EXPECT_FALSE(QFileInfo::exists(dead));
    // The folder that this run used for itself must be gone as well, since only the live one and
    // the other job's remain.
    EXPECT_EQ(fx::tree(tmp), sorted({QStringLiteral("zelvor-covers-dead02/.zelvor-dl-d4e5f6"),
                                     QStringLiteral("zelvor-images-loop-live01/.lock"),
                                     QStringLiteral("zelvor-images-loop-live01/.zelvor-dl-a1b2c3")}));
    EXPECT_TRUE(logged().contains(QStringLiteral("已清理上次中断留下的下载临时文件：") + native(dead)));
    EXPECT_EQ(fx::tree(dir.path() + QStringLiteral("/out")), QStringList{QStringLiteral("1/1.jpg")});
}

// Both jobs share one form, log and application state, as they do in a window. The cover job ends
// when its list is done, while the loop goes on until its button is clicked again.
TEST_F(JobRun, CoversAndTheImageLoopRunTogetherFromTheirButtons) {
    const JobSpec* covers = jobRegistry().find(QStringLiteral("covers"));
    const JobSpec* loop = jobRegistry().find(QStringLiteral("image-loop"));
    ASSERT_TRUE(covers && loop);
    EXPECT_EQ(covers->button, QStringLiteral("按钮_制作封面图"));
    EXPECT_EQ(loop->button, QStringLiteral("按钮_开始ai生图"));

    form.setChecked(QStringLiteral("单选框_封面图_从文本读取"), true);
    form.setText(QStringLiteral("编辑框_封面图_从文本读取"), QStringLiteral("一\n二\n三"));
    form.setText(QStringLiteral("编辑框_保存目录_txt封面"), dir.path() + QStringLiteral("/covers"));
    QDir().mkpath(dir.path() + QStringLiteral("/covers"));
    form.setText(QStringLiteral("编辑框_ai图片保存目录"), dir.path() + QStringLiteral("/loop"));
    form.setText(QStringLiteral("编辑框_制作图片提示词"), QStringLiteral("画-file=x"));

    BackgroundJob coverJobButton(*covers, form, log, app);
    BackgroundJob loopButton(*loop, form, log, app);
    loopButton.start();
    coverJobButton.start();
    coverJobButton.join();
    // Waits for the first saved picture, so that the click below stops a loop that has already
    // produced a file.
    ASSERT_TRUE(waitForLine([](const QString& l) { return l.startsWith(QStringLiteral("保存图片：")); }));
    loopButton.click();
    loopButton.join();

    EXPECT_EQ(fx::tree(dir.path() + QStringLiteral("/covers")),
              sorted({QStringLiteral("一.jpg"), QStringLiteral("二.jpg"), QStringLiteral("三.jpg")}));
    // Checks only the first picture, since the loop may save more before the click takes effect.
    EXPECT_TRUE(fx::exists(dir.path() + QStringLiteral("/loop/x/1.jpg")));
    EXPECT_TRUE(logged().contains(QStringLiteral("开始")));
    // Both buttons must show their idle captions again once their jobs have ended.
    EXPECT_EQ(form.text(QStringLiteral("按钮_制作封面图")), QStringLiteral("开始制作封面"));
    EXPECT_EQ(form.text(QStringLiteral("按钮_开始ai生图")), QStringLiteral("开始ai生图"));
}

// With an empty address both jobs must return by themselves; no stop is arranged, so a loop that
// kept waiting would hang here.
TEST_F(JobRun, WithoutAnImageServiceTheJobsEndWithOneLine) {
    app.services.setValue(QStringLiteral("image_url"), QString());
    for (void (*job)(JobContext&) : {coverJob, imageLoopJob}) {
        {
            std::lock_guard lock(mutex);
            lines.clear();
        }
        run(job);
        const QStringList l = logged();
        ASSERT_EQ(l.size(), 1);
        EXPECT_TRUE(l.first().contains(QStringLiteral("服务设置"))) << l.first().toStdString();
    }
    EXPECT_TRUE(service.prompts().empty());
}

TEST_F(JobRun, CoversFromZelvorCli) {
    const QString out = dir.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    // Starts at -1 so that an exit code that was never filled in cannot pass for success.
    int code = -1;
    // The tool is a separate process and sees neither the fixture's form nor its settings. Box
    // values therefore go in as --set arguments and the service as environment variables that
    // point at the same loopback server.
    const QString stdoutText = QString::fromUtf8(
        fx::run(fx::toolPath(QStringLiteral("zelvor-cli")),
                {"run", "covers", "--set", "单选框_封面图_从文本读取=真", "--set", "编辑框_封面图_从文本读取=春天",
                 "--set", QStringLiteral("编辑框_保存目录_txt封面=") + out, "--set", "编辑框_ai生图间隔秒1=0"},
                &code,
                {QStringLiteral("ZELVOR_DATA_ROOT=") + dir.path() + QStringLiteral("/data"),
                 "ZELVOR_IMAGE_PROVIDER=plain", QStringLiteral("ZELVOR_IMAGE_URL=") + service.genUrl()}));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(stdoutText.contains(QStringLiteral("封面保存成功：") + native(out + QStringLiteral("/春天.jpg"))))
        << stdoutText.toStdString();
    EXPECT_EQ(sizeOf(out + QStringLiteral("/春天.jpg")), QSize(100, 184));
}
}  // namespace
