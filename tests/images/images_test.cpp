/*
 * Runs the cover job and the image loop against a loopback HTTP server, without a window.
 * Typically a test fills the form, runs a job on its own thread or a second one, then compares the
 * requests the server received, the files on disk and the log lines. The log listener ties the
 * threads together: under one mutex it stores a line, may request a stop and wakes a waiting test.
 * Picture sizes identify the results, since a saved picture has lost 8 % of its height: 200 rows
 * become 184.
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
#include "images/imagesets.h"
#include "journal/reader.h"
#include "journal/undo.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "shell/serviceconfig.h"
#include "support/fixtures.h"
#include "support/log_lines.h"
#include "support/loopback_server.h"

namespace {
using namespace std::chrono_literals;

// Encodes a plain picture in memory. The colour is the same for every call, so tests tell pictures
// apart by their size.
std::string imageBytes(int w, int h, const char* format) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(200, 120, 40));
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return b.data().toStdString();
}

// A file that is missing or cannot be decoded gives a null image of size 0 by 0, so a size check
// also proves that the picture is readable.
QSize sizeOf(const QString& path) {
    return QImage(path).size();
}

// Needs ffmpeg on the PATH. The clip is a fifth of a second of plain blue; what matters is the
// frame shape given by w and h. The answer is false when ffmpeg cannot start, runs past two
// minutes, exits with an error or leaves no file.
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
    void addImage(const std::string& name, std::string bytes) {
        std::lock_guard lock(mutex_);
        images_[name] = std::move(bytes);
    }
    // The answer for a prompt; by default one address, /img/a.jpg.
    void setAnswer(std::function<fx::HttpResponse(const std::string& prompt)> f) {
        // An empty function brings the default answer back, because handle() tests answer_ before
        // calling it.
        std::lock_guard lock(mutex_);
        answer_ = std::move(f);
    }
    // Builds the service's JSON by hand: two addresses give list entries with id 0 and 1, joined
    // by a comma, and none give an empty list. The addresses are not escaped, so they must hold no
    // quote or backslash.
    static fx::HttpResponse addresses(const std::vector<std::string>& urls) {
        std::string body = "{\"code\":0,\"list\":[";
        for (size_t i = 0; i < urls.size(); ++i)
            body +=
                (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"originUrl\":\"" + urls[i] + "\"}";
        return {200, {}, body + "]}"};
    }
    // Prompts as the server recorded them since the start of the test, so a test with several
    // rounds has to remember the size before each. The text after the first '=' is the prompt;
    // without '=' find() gives npos, npos + 1 wraps to 0 and the whole body is decoded.
    std::vector<std::string> prompts() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            if (r.path() == "/gen") out.push_back(fx::percentDecode(r.body.substr(r.body.find('=') + 1)));
        return out;
    }
    // Lists requests outside /gen even when they were answered with 404, so it shows what the job
    // tried to download, not just what it got.
    std::vector<std::string> fetched() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            if (r.path() != "/gen") out.push_back(r.path());
        return out;
    }

   private:
    fx::HttpResponse handle(const fx::HttpRequest& r) {
        // The lock is held while answer_ runs. An answer function must therefore not call
        // addImage() or setAnswer(), which would wait on the same mutex, and should put a delay
        // into the response instead of sleeping here, where it would hold up the other requests.
        std::lock_guard lock(mutex_);
        // The prompt starts after the seven characters of the key and its '='; substr() throws on
        // a body shorter than that.
        if (r.path() == "/gen")
            return answer_ ? answer_(fx::percentDecode(r.body.substr(7))) : addresses({img("a.jpg")});
        if (r.path().rfind("/img/", 0) != 0) return {404, {}, "no"};
        const auto it = images_.find(r.path().substr(5));
        if (it == images_.end()) return {404, {}, "no"};
        return {200, {{"Content-Type", "image/jpeg"}}, it->second};
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> images_;
    std::function<fx::HttpResponse(const std::string&)> answer_;
    // Declared last so that the members handle() uses exist before the server can call it, and
    // outlive the server on destruction.
    fx::LoopbackServer server_;
};

// One main window's worth of state for a job run without a window.
class JobRun : public ::testing::Test {
   protected:
    // The run folder and the data root both lie in the temporary folder; just the run folder is
    // made here, so a test can see what a job creates by itself. Clearing the service environment
    // first keeps settings of the machine from overriding the ones set below.
    void SetUp() override {
        fx::clearServiceEnv();
        ASSERT_TRUE(dir.isValid());
        app.runDir = dir.path() + QStringLiteral("/run");
        app.dataRoot = dir.path() + QStringLiteral("/data");
        QDir().mkpath(app.runDir);
        app.services.setValue(settings::kImageProvider, QStringLiteral("plain"));
        app.services.setValue(settings::kImageUrl, service.genUrl());
        service.addImage("a.jpg", imageBytes(100, 200, "JPEG"));
        // Called for each logged line, from whichever thread runs the job. The first nine
        // characters are cut off, so tests compare the rest of the line. onLine runs with the
        // mutex held and must not call logged() or waitForLine(), which lock it again.
        log.addListener([this](const QString& line) {
            std::lock_guard lock(mutex);
            lines << line.mid(9);
            if (onLine) onLine(line.mid(9));
            cv.notify_all();
        });
        form.setText(covers::kIntervalBox, QStringLiteral("0"));
        form.setText(imageloop::kIntervalBox, QStringLiteral("0"));
    }

    void run(void (*job)(JobContext&)) { run(job, stop); }
    void run(void (*job)(JobContext&), StopToken& token) {
        // The job works on the fixture's own form, so a test can change a box while it runs and
        // afterwards read what the job filled in.
        JobContext ctx{form, log, token, app, QString()};
        job(ctx);
    }
    // Runs the job on a thread; the caller stops it and calls join().
    void start(void (*job)(JobContext&)) {
        // Uses the shared stop token. A std::thread that is still joinable ends the program when
        // it is destroyed or assigned to, so join() has to come before the next start.
        worker = std::thread([this, job] { run(job); });
    }
    // Waits (generously) until a logged line satisfies pred.
    bool waitForLine(const std::function<bool(const QString&)>& pred) {
        std::unique_lock lock(mutex);
        // Looks through the lines logged so far before it sleeps and again after each wake-up, so
        // a line written before the call is found too. After two minutes without a match it
        // returns false.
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
    void stopAfterPauses(int n, StopToken& token) {
        // count starts at 0 with each call and lives in the stored lambda. Equality makes the stop
        // fire once, on pause line n. The token is kept by reference: it must outlive the runs
        // that use this lambda, which stays in onLine until another replaces it.
        onLine = [&token, n, count = 0](const QString& line) mutable {
            if (line.startsWith(QStringLiteral("稍等")) && ++count == n) token.requestStop();
        };
    }
    static QStringList sorted(QStringList l) {
        l.sort();
        return l;
    }
    static QString native(const QString& p) { return QDir::toNativeSeparators(p); }

    QTemporaryDir dir;
    // A picture a cover replaces goes to a trash of the test's own, never the user's.
    QTemporaryDir home;
    // home is declared above so that its path exists when these two are set; dataVar sends the
    // trash to .local/share/Trash below it.
    fx::EnvVar homeVar{"HOME", home.path()};
    fx::EnvVar dataVar{"XDG_DATA_HOME", home.path() + QStringLiteral("/.local/share")};
    QString trashed(const QString& name) const {
        return home.path() + QStringLiteral("/.local/share/Trash/files/") + name;
    }
    ImageService service;
    AppContext app;
    Form form{mainWindowControls()};
    RunLog log;
    StopToken stop;
    std::mutex mutex;
    std::condition_variable cv;
    QStringList lines;
    std::function<void(const QString&)> onLine;
    std::thread worker;
};

using Covers = JobRun;
using ImageLoop = JobRun;

TEST_F(Covers, FolderModeMakesCoversBesideVideosByOrientation) {
    const QString root = dir.path() + QStringLiteral("/v");
    // 64 by 48 is 4:3 and 48 by 64 is 3:4, so each prompt shows the ratio taken from its own
    // video. The served picture is 100 by 200; 8 % of its height is 16 rows, which leaves 184.
    ASSERT_TRUE(makeVideo(root + QStringLiteral("/a.mp4"), 64, 48));
    ASSERT_TRUE(makeVideo(root + QStringLiteral("/sub/b.mp4"), 48, 64));
    form.setText(covers::kFolderBox, root);

    run(coverJob);

    // Two requests at once (image_parallel defaults to 2): they may arrive in either order.
    std::vector<std::string> prompts = service.prompts();
    std::sort(prompts.begin(), prompts.end());
    EXPECT_EQ(prompts, (std::vector<std::string>{"生成视频封面图片，视频标题为：a,图片比例为4:3",
                                                 "生成视频封面图片，视频标题为：b,图片比例为3:4"}));
    EXPECT_EQ(sizeOf(root + QStringLiteral("/a.jpg")), QSize(100, 184));
    EXPECT_EQ(sizeOf(root + QStringLiteral("/sub/b.jpg")), QSize(100, 184));
    const QStringList l = logged();
    EXPECT_TRUE(l.contains(QStringLiteral("封面保存成功：") + native(root + QStringLiteral("/a.jpg"))));
    EXPECT_TRUE(l.contains(QStringLiteral("封面保存成功：") + native(root + QStringLiteral("/sub/b.jpg"))));
    // One pause between the two covers, none after the last: the run ends on what it made.
    EXPECT_EQ(l.filter(QStringLiteral("稍等0秒后继续下一组图片生成")).size(), 1);
    EXPECT_EQ(l.last(), QStringLiteral("封面制作完成：成功2个，失败0个"));
}

// The user's own picture named like the video is replaced only once the trash holds it, journalled: the
// dry run names it, undo brings it back and sends the new cover to the trash. Without a trash the
// picture is kept beside the run's journal. A folder or a link of that name is never replaced.
TEST_F(Covers, FolderModeReplacesAPictureOnlyAfterTheTrashTookItAndUndoBringsItBack) {
    // Four videos, one per situation: a.jpg is the user's picture, b.jpg does not exist, c.jpg is
    // a folder and d.jpg a link. a and b get covers, c and d are refused.
    const QString root = dir.path() + QStringLiteral("/v");
    for (const char* video : {"a", "b", "c", "d"})
        ASSERT_TRUE(makeVideo(root + QLatin1Char('/') + QString::fromUtf8(video) + QStringLiteral(".mp4"), 64, 48));
    form.setText(covers::kFolderBox, root);
    const QString a = root + QStringLiteral("/a.jpg"), b = root + QStringLiteral("/b.jpg");
    const QString c = root + QStringLiteral("/c.jpg"), d = root + QStringLiteral("/d.jpg");
    const QString elsewhere = dir.path() + QStringLiteral("/elsewhere.jpg");
    for (const bool trash : {true, false}) {
        SCOPED_TRACE(trash);
        // The second round must start without the first one's trash, journal and cover b, or the
        // checks below would find those.
        QDir(home.path()).removeRecursively();
        QDir(app.dataRoot).removeRecursively();
        QFile::remove(b);
        const QByteArray own = QByteArray::fromStdString(imageBytes(30, 30, "JPEG"));
        fx::writeFile(a, own);
        QDir().mkpath(c);  // a folder named like the cover
        fx::writeFile(elsewhere, "linked picture");
        QFile::remove(d);
        ASSERT_TRUE(QFile::link(elsewhere, d));
        fx::writeFile(dir.path() + QStringLiteral("/plain"), "a file: no trash below it");
        // XDG_DATA_HOME below a plain file can hold no folder, so moving to the trash fails in the
        // second round.
        fx::EnvVar noTrash("XDG_DATA_HOME", trash ? home.path() + QStringLiteral("/.local/share")
                                                  : dir.path() + QStringLiteral("/plain/x"));
        {
            std::lock_guard lock(mutex);
            lines.clear();
        }

        // The dry run names a alone: b replaces nothing, c and d would be refused. It must leave
        // the picture untouched and make no journal folder.
        JobContext dry{form, log, stop, app, QString()};
        EXPECT_EQ(coverDryRun(dry), QStringList{QStringLiteral("replace\t") + a});
        EXPECT_EQ(fx::readFile(a), own);
        EXPECT_FALSE(fx::exists(journal::journalFolder(app)));

        run(coverJob);

        const QStringList l = logged();
        EXPECT_EQ(sizeOf(a), QSize(100, 184));
        EXPECT_EQ(sizeOf(b), QSize(100, 184));
        EXPECT_TRUE(QFileInfo(c).isDir());
        EXPECT_TRUE(QFileInfo(d).isSymLink());
        // Writing through the link would have changed this file, so its content shows that d was
        // refused and not followed.
        EXPECT_EQ(fx::readFile(elsewhere), QByteArray("linked picture"));
        EXPECT_EQ(fx::exists(trashed(QStringLiteral("a.jpg"))), trash);
        EXPECT_TRUE(l.contains(QStringLiteral("已替换原有的同名图片（原图片可用“撤销上次操作”找回）：") + native(a)))
            << l.join('\n').toStdString();
        // Just one cover replaces a picture, so the notice about the trash comes once even though
        // two covers are saved.
        EXPECT_EQ(l.filter(QStringLiteral("回收站无法使用")).size(), trash ? 0 : 1);
        for (const QString& p : {a, b}) EXPECT_TRUE(l.contains(QStringLiteral("封面保存成功：") + native(p)));
        for (const QString& p : {c, d})
            EXPECT_TRUE(l.contains(QStringLiteral("封面保存失败：") + native(p) +
                                   QStringLiteral("（同名的不是普通文件（文件夹或链接），未替换）")));

        const journal::RunInfo runInfo = journal::lastUndoable(journal::journalFolder(app));
        EXPECT_EQ(runInfo.job, QStringLiteral("covers"));
        EXPECT_EQ(runInfo.folders, QStringList{root});
        QStringList steps;
        for (const journal::Step& step : journal::read(runInfo.path).steps) steps << journal::dryRunLine(step);
        // Without a trash: the trash step that failed, then the copy kept beside the journal.
        EXPECT_EQ(steps, trash ? QStringList{QStringLiteral("replace\t") + a}
                               : (QStringList{QStringLiteral("replace\t") + a, QStringLiteral("replace\t") + a}));

        const QByteArray made = fx::readFile(a);
        fx::LogLines undoLog;
        ASSERT_TRUE(journal::undo(runInfo, undoLog, stop));
        EXPECT_EQ(undoLog.all().last(), QStringLiteral("撤销完成：恢复1个，失败0个"))
            << undoLog.all().join('\n').toStdString();
        EXPECT_EQ(fx::readFile(a), own);
        EXPECT_EQ(sizeOf(b), QSize(100, 184));  // a cover made where nothing stood is not the undo's
        // The new cover was set aside, not lost.
        if (trash) {
            // The original has left the trash and the new cover has taken its place, hence one
            // file. Its name is read from the folder instead of assumed, as the trash may add a
            // number to it.
            const QStringList inTrash = fx::tree(home.path() + QStringLiteral("/.local/share/Trash/files"));
            ASSERT_EQ(inTrash.size(), 1) << inTrash.join('\n').toStdString();
            EXPECT_EQ(fx::readFile(trashed(inTrash[0])), made);
        } else {
            // Again one file: the kept original went back to the video folder, and the cover lies
            // under the data root. The listed path is relative to that root.
            const QStringList kept = fx::tree(app.dataRoot).filter(QStringLiteral("a.jpg"));
            ASSERT_EQ(kept.size(), 1) << fx::tree(app.dataRoot).join('\n').toStdString();
            EXPECT_EQ(fx::readFile(app.dataRoot + u'/' + kept[0]), made);
        }
        QDir(c).removeRecursively();
    }
}

// A replace that cannot be journalled (the journal folder cannot be made) is no replace: the picture
// stays, and the line says why.
TEST_F(Covers, APictureIsNotReplacedWhenTheRunCannotBeJournalled) {
    const QString root = dir.path() + QStringLiteral("/v");
    ASSERT_TRUE(makeVideo(root + QStringLiteral("/a.mp4"), 64, 48));
    const QString a = fx::writeFile(root + QStringLiteral("/a.jpg"), "the user's own picture");
    fx::writeFile(dir.path() + QStringLiteral("/file-root"), "not a folder");
    // The data root is now a file, so no journal folder can be made below it.
    app.dataRoot = dir.path() + QStringLiteral("/file-root");
    form.setText(covers::kFolderBox, root);

    run(coverJob);

    EXPECT_EQ(fx::readFile(a), QByteArray("the user's own picture"));
    // Nothing reached the trash either: the journal must be written before the picture moves, or
    // undo could not bring it back.
    EXPECT_FALSE(fx::exists(trashed(QStringLiteral("a.jpg"))));
    const QStringList failed = logged().filter(QStringLiteral("封面保存失败：") + native(a));
    ASSERT_EQ(failed.size(), 1) << logged().join('\n').toStdString();
    EXPECT_TRUE(failed[0].contains(QStringLiteral("无法写入操作记录"))) << failed[0].toStdString();
    EXPECT_TRUE(failed[0].endsWith(QStringLiteral("原图片未替换）"))) << failed[0].toStdString();
}

// The template, the ratio (text mode) and the pause are read when each request starts: a change made
// while the first request is under way applies to the covers whose requests start after it. The log
// shows each cover's prompt as it was sent.
TEST_F(Covers, ChangesDuringARunApplyToTheCoversThatFollow) {
    form.setChecked(covers::kFromTitles, true);
    form.setText(covers::kTitlesBox, QStringLiteral("一\n二\n三"));
    form.setText(covers::kSaveBox, dir.path());
    // Round one has a single slot, so the requests follow one another: 甲一3:4, then 乙二4:3 and
    // 乙三4:3. With two slots the second request may go out before the first answer changes the
    // form.
    for (const char* parallel : {"1", "2"}) {
        SCOPED_TRACE(parallel);
        app.services.setValue(settings::kImageParallel, QString::fromLatin1(parallel));
        // A title whose cover exists is skipped, so the covers of the round before are removed.
        for (const char* t : {"一", "二", "三"})
            QFile::remove(dir.path() + u'/' + QString::fromUtf8(t) + QStringLiteral(".jpg"));
        form.setText(covers::kTemplateBox, QStringLiteral("甲[标题][比例]"));
        form.setChecked(covers::kRatio34, true);
        // A pause read once at the start would hold the run for an hour after its first cover.
        form.setText(covers::kIntervalBox, QStringLiteral("3600"));
        // Runs while the first request is being answered: its prompt was built from the old boxes,
        // and the new values are in place before a cover of this round can be saved.
        service.setAnswer([this](const std::string&) {
            form.setText(covers::kTemplateBox, QStringLiteral("乙[标题][比例]"));
            form.setChecked(covers::kRatio43, true);
            form.setText(covers::kIntervalBox, QStringLiteral("0"));
            return ImageService::addresses({service.img("a.jpg")});
        });
        const size_t before = service.prompts().size();
        {
            std::lock_guard lock(mutex);
            lines.clear();
        }

        StopToken token;
        worker = std::thread([this, &token] { run(coverJob, token); });
        const bool ended = waitForLine([this](const QString& l) {
            return l == QStringLiteral("封面保存成功：") + native(dir.path() + QStringLiteral("/三.jpg"));
        });
        // Stop and join come before the check: on a failure the test returns at once, and the
        // thread still uses token and the fixture.
        token.requestStop();
        join();
        ASSERT_TRUE(ended) << logged().join('\n').toStdString();

        std::vector<std::string> sent = service.prompts();
        sent.erase(sent.begin(), sent.begin() + long(before));
        ASSERT_EQ(sent.size(), 3u);
        std::sort(sent.begin(), sent.end());  // two slots may send in either order
        // The first request started before any change, the last one after it; with two slots the
        // second request may have started either side of it.
        EXPECT_TRUE(std::find(sent.begin(), sent.end(), "甲一3:4") != sent.end());
        EXPECT_TRUE(std::find(sent.begin(), sent.end(), "乙三4:3") != sent.end());
        if (QByteArray(parallel) == "1") {
            EXPECT_TRUE(std::find(sent.begin(), sent.end(), "乙二4:3") != sent.end());
        }
        QStringList shown;
        for (const QString& l : logged())
            if (l.startsWith(QStringLiteral("开始生成，请稍后，大约需要30~60秒左右，本次提示词：")))
                shown << l.mid(QStringLiteral("开始生成，请稍后，大约需要30~60秒左右，本次提示词：").size());
        // The log follows the list whatever the order of sending, so its first and last entries
        // are fixed. Compared without order, it must hold the same three prompts that the server
        // received.
        ASSERT_EQ(shown.size(), 3);
        EXPECT_EQ(shown[0], QStringLiteral("甲一3:4"));
        EXPECT_EQ(shown[2], QStringLiteral("乙三4:3"));
        QStringList sentSorted;
        for (const std::string& p : sent) sentSorted << QString::fromStdString(p);
        EXPECT_EQ(sorted(shown), sorted(sentSorted));
    }
}

// A photo-like JPEG: noise compresses badly, so half the file is half the picture.
std::string noisyJpeg() {
    // A linear congruential generator with a fixed seed: unsigned arithmetic wraps at 32 bits and
    // each run gets the same pixels. Red and green take the top two bytes of seed, which look
    // random, while blue is a plain ramp over x.
    QImage img(400, 300, QImage::Format_RGB32);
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

TEST_F(Covers, OldCoverDoesNotTurnAFailureIntoSuccess) {
    const std::string jpeg = noisyJpeg();
    // Each case fails at a different stage: the request, the download, the size limit. A null
    // maxImageMb leaves the setting alone, and a null reason means that no text is checked.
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
    form.setText(covers::kFolderBox, root);
    app.services.setValue(settings::kAiRetries, QStringLiteral("0"));  // the 500 is final at once
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0.01 MB is about ten thousand bytes, far below the size of this noisy picture. The
        // variable is removed right after the run so that it cannot leak into another test.
        if (c.maxImageMb) qputenv("ZELVOR_MAX_IMAGE_MB", c.maxImageMb);
        service.addImage("a.jpg", c.picture);
        service.setAnswer([&](const std::string&) {
            return c.answered ? ImageService::addresses({service.img("a.jpg")}) : fx::HttpResponse{500, {}, "busy"};
        });
        {
            std::lock_guard lock(mutex);
            lines.clear();
        }

        run(coverJob);
        qunsetenv("ZELVOR_MAX_IMAGE_MB");

        const QStringList l = logged();
        // This line belongs to a failed request. When the service answered and the picture was
        // bad, the save failure is logged without it.
        EXPECT_EQ(l.contains(QStringLiteral("制作图片失败")), !c.answered);
        EXPECT_TRUE(l.contains(QStringLiteral("封面保存失败：") + native(cover)));
        EXPECT_FALSE(l.join('\n').contains(QStringLiteral("封面保存成功")));
        if (c.reason) {
            EXPECT_TRUE(l.join('\n').contains(QString::fromUtf8(c.reason))) << l.join('\n').toStdString();
        }
        // The old bytes must survive untouched: a cover is replaced after a complete picture has
        // arrived, not before.
        EXPECT_EQ(fx::readFile(cover), QByteArray("old cover"));
    }
}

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
        form.setText(covers::kFolderBox, box);
        run(coverJob);
        // Comparing the whole log also rules out a summary line: these runs end before a cover is
        // tried.
        EXPECT_EQ(logged(), QStringList{line});
        EXPECT_TRUE(service.prompts().empty());
    }
}

TEST_F(Covers, TextModeTrimsSkipsExistingAndRefusesUnsafeTitles) {
    service.addImage("a.jpg", imageBytes(90, 100, "PNG"));
    // The test does not fill in the save box, so the job picks txt封面 below the run folder and
    // writes that path back into the box.
    const QString saveFolder = app.runDir + QStringLiteral("/txt封面");
    const QString existing = fx::writeFile(saveFolder + QStringLiteral("/春天来了.jpg"), "kept");
    form.setChecked(covers::kFromTitles, true);
    form.setChecked(covers::kRatio43, true);
    // The blank line is dropped without being counted. Of the four titles left, 夏天 is trimmed and
    // made, while the existing cover, the device name CON and the path ../秋天 are the three skipped
    // ones in the summary.
    form.setText(covers::kTitlesBox, QStringLiteral("春天来了\n\n  夏天  \t\nCON\n../秋天\n"));

    run(coverJob);

    EXPECT_EQ(form.text(covers::kSaveBox), native(saveFolder));
    EXPECT_EQ(service.prompts(), std::vector<std::string>{"生成视频封面图片，视频标题为：夏天,图片比例为4:3"});
    EXPECT_EQ(fx::readFile(existing), QByteArray("kept"));
    EXPECT_EQ(sizeOf(saveFolder + QStringLiteral("/夏天.jpg")), QSize(90, 92));
    const QStringList l = logged();
    const int skip = l.indexOf(QStringLiteral("3:4封面已存在，跳过：") + native(existing));
    ASSERT_GE(skip, 0);
    // No pause follows a skipped title: the next line logged is the start of the next request.
    EXPECT_TRUE(l.value(skip + 1).startsWith(QStringLiteral("开始生成，请稍后"))) << l.value(skip + 1).toStdString();
    EXPECT_TRUE(l.contains(QStringLiteral("标题不能用作文件名（名称是Windows的设备名（如CON、NUL、COM1）），跳过：CON")));
    EXPECT_EQ(l.value(l.size() - 2), QStringLiteral("标题不能用作文件名（不能含有 \\ / : * ? \" < > |），跳过：../秋天"));
    EXPECT_EQ(l.last(), QStringLiteral("封面制作完成：成功1个，失败0个，跳过3个"));
    // ../秋天.jpg would have landed directly in the run folder, so its listing must show the two
    // covers alone.
    EXPECT_EQ(fx::tree(dir.path() + QStringLiteral("/run")),
              sorted({QStringLiteral("txt封面/夏天.jpg"), QStringLiteral("txt封面/春天来了.jpg")}));
}

TEST_F(Covers, PromptFromTemplateAndThePause) {
    // An empty template falls back to the built-in wording, one without placeholders is sent as it
    // is, and each occurrence of a placeholder is filled in. The test sets no ratio box, which
    // gives 3:4. abc and 0秒 are no plain numbers, yet the run must finish.
    const struct {
        const char* tmpl;
        const char* interval;
        const char* prompt;
    } cases[] = {
        {"", "abc", "根据标题制作一个封面图，比例为3:4，标题是：春天来了"},
        {"画一张好看的图", "abc", "画一张好看的图"},
        {"[标题]|[比例]|[标题]", "0秒", "春天来了|3:4|春天来了"},
    };
    form.setChecked(covers::kFromTitles, true);
    form.setText(covers::kTitlesBox, QStringLiteral("春天来了\n夏天"));
    form.setText(covers::kSaveBox, dir.path());
    for (const auto& c : cases) {
        QFile::remove(dir.path() + QStringLiteral("/春天来了.jpg"));
        QFile::remove(dir.path() + QStringLiteral("/夏天.jpg"));
        form.setText(covers::kTemplateBox, QString::fromUtf8(c.tmpl));
        form.setText(covers::kIntervalBox, QString::fromUtf8(c.interval));
        const size_t before = service.prompts().size();
        const qsizetype from = logged().size();
        run(coverJob);
        std::vector<std::string> prompts = service.prompts();
        ASSERT_EQ(prompts.size(), before + 2);
        // Searches the new prompts alone. Either title may be sent first, so the position is not
        // fixed.
        EXPECT_NE(std::find(prompts.begin() + long(before), prompts.end(), c.prompt), prompts.end());
        // One pause between the covers, naming the box as typed; after the last one the run ends.
        const QStringList l = logged().mid(from);
        EXPECT_EQ(l.filter(QStringLiteral("秒后继续下一组图片生成")),
                  QStringList{QStringLiteral("稍等") + QString::fromUtf8(c.interval) +
                              QStringLiteral("秒后继续下一组图片生成")});
        EXPECT_EQ(l.last(), QStringLiteral("封面制作完成：成功2个，失败0个"));
    }
}

TEST_F(Covers, OnlyTheFirstOfTwoImagesBecomesTheCover) {
    service.addImage("b.jpg", imageBytes(60, 60, "JPEG"));
    service.setAnswer([this](const std::string&) {
        return ImageService::addresses({service.img("a.jpg"), service.img("b.jpg")});
    });
    form.setChecked(covers::kFromTitles, true);
    form.setText(covers::kTitlesBox, QStringLiteral("春天"));
    form.setText(covers::kSaveBox, dir.path());

    run(coverJob);

    // The second address must not even be fetched; checking the saved size alone would not show
    // that.
    EXPECT_EQ(service.fetched(), std::vector<std::string>{"/img/a.jpg"});
    EXPECT_EQ(sizeOf(dir.path() + QStringLiteral("/春天.jpg")), QSize(100, 184));
}

// The pause holds between the requests of each slot: one at a time it comes before the second
// request, with two slots before the third.
TEST_F(Covers, StopDuringThePauseEndsAtOnce) {
    form.setChecked(covers::kFromTitles, true);
    form.setText(covers::kTitlesBox, QStringLiteral("一\n二\n三"));
    form.setText(covers::kSaveBox, dir.path());
    // If the stop did not cut the pause short, join() would hang for fifty minutes.
    form.setText(covers::kIntervalBox, QStringLiteral("3000"));
    for (const char* parallel : {"1", "2"}) {
        SCOPED_TRACE(parallel);
        StopToken token;
        app.services.setValue(settings::kImageParallel, QString::fromLatin1(parallel));
        service.setAnswer({});
        const size_t before = service.prompts().size();
        {
            std::lock_guard lock(mutex);
            lines.clear();
        }

        worker = std::thread([this, &token] { run(coverJob, token); });
        // One pause line per cover already made: with two slots the third title waits in a pause.
        const int made = QByteArray(parallel).toInt();
        {
            std::unique_lock lock(mutex);
            // waitForLine() is content with one matching line; with two slots this has to count
            // two, so it waits on the condition variable itself.
            ASSERT_TRUE(cv.wait_for(lock, 120s, [&] {
                return std::count_if(lines.begin(), lines.end(), [](const QString& l) {
                           return l.startsWith(QStringLiteral("稍等3000秒"));
                       }) == made;
            }));
        }
        token.requestStop();
        join();

        // The titles still waiting in a pause must send nothing: one request with one slot, two
        // with two.
        EXPECT_EQ(service.prompts().size() - before, size_t(made));
        EXPECT_FALSE(logged().join(u'\n').contains(QStringLiteral("三.jpg")));
        // Left in place, these would be skipped next round, and no request would be made for them.
        QFile::remove(dir.path() + QStringLiteral("/一.jpg"));
        QFile::remove(dir.path() + QStringLiteral("/二.jpg"));
    }
}

// Answers that come back out of order (the service takes longer for earlier titles) still give each
// title its own picture, and the log follows the list.
TEST_F(Covers, ParallelAnswersKeepTheListOrder) {
    const QStringList titles{QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"), QStringLiteral("四")};
    // Heights 50, 100, 150 and 200 become 46, 92, 138 and 184 after the crop, so a picture saved
    // under the wrong title shows in its height.
    for (int i = 0; i < titles.size(); ++i) service.addImage(std::to_string(i) + ".jpg", imageBytes(100, 50 + 50 * i, "JPEG"));
    service.setAnswer([this, titles](const std::string& prompt) {
        const int i = int(titles.indexOf(QString::fromStdString(prompt)));
        fx::HttpResponse r = ImageService::addresses({service.img(std::to_string(i) + ".jpg")});
        // With a slot for each of the four titles, the first answer takes 600 ms and the last 150,
        // so they come back in reverse.
        r.delayMs = 150 * (int(titles.size()) - i);
        return r;
    });
    app.services.setValue(settings::kImageParallel, QStringLiteral("4"));
    form.setChecked(covers::kFromTitles, true);
    form.setText(covers::kTitlesBox, titles.join(u'\n'));
    form.setText(covers::kTemplateBox, QStringLiteral("[标题]"));
    form.setText(covers::kSaveBox, dir.path());

    run(coverJob);

    ASSERT_EQ(service.prompts().size(), 4u);
    QStringList saved;
    // The shorter prefix also matches failure lines, so a failed cover would break the comparison.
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
    std::atomic<int> arrived{0};
    service.setAnswer([&arrived](const std::string&) {
        ++arrived;
        fx::HttpResponse r = ImageService::addresses({"http://127.0.0.1:9/never.jpg"});
        r.holdAfter = 0;  // the answer never completes
        return r;
    });
    app.services.setValue(settings::kImageParallel, QStringLiteral("4"));
    form.setChecked(covers::kFromTitles, true);
    // Six titles for four slots: two are still waiting when the stop comes and must not be sent.
    form.setText(covers::kTitlesBox, QStringLiteral("1\n2\n3\n4\n5\n6"));
    form.setText(covers::kSaveBox, dir.path());

    start(coverJob);
    // Polls for up to two minutes, 12000 times 10 ms; a stop sent before the fourth arrival would
    // not test four requests in flight.
    for (int i = 0; i < 12000 && arrived < 4; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(arrived, 4);
    stop.requestStop();
    join();
    // Gives a wrongly started request time to show up before the count is checked again.
    std::this_thread::sleep_for(200ms);

    EXPECT_EQ(arrived, 4);
    EXPECT_EQ(service.prompts().size(), 4u);
    EXPECT_EQ(fx::tree(dir.path() + QStringLiteral("/run")), QStringList{});
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/1.jpg")));
    EXPECT_FALSE(logged().join(u'\n').contains(QStringLiteral("封面保存")));
}

TEST(PromptLine, SplitAtFileMarker) {
    // The table fits a split at each "-file=" that drops empty parts at the end and needs exactly
    // two parts left. a-file=b-file= leaves a and b; a-file=b-file=c leaves three, so the line
    // stays whole and its position 5 names the folder. An empty prompt before the marker is kept.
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
    form.setText(imageloop::kSaveBox, save);
    // Blank lines take no position, a refused line does: the lines are 1 猫, 2 a, 3 坏, 4 狗 and 5
    // 第五行, so the last one goes to folder 5. The refused line takes no picture number, so that
    // folder gets 4.jpg.
    form.setText(imageloop::kPromptsBox,
                 QStringLiteral("画一只猫-file=猫\n\na-file=b-file=\n坏-file=../逃\n-file=狗\n第五行\n"));
    // The stop ends the loop at the fourth pause, after one request for each usable line.
    stopAfterPauses(4);

    run(imageLoopJob);

    EXPECT_EQ(service.prompts(), (std::vector<std::string>{"画一只猫", "a", "", "第五行"}));
    EXPECT_EQ(fx::tree(save), sorted({QStringLiteral("猫/1.jpg"), QStringLiteral("b/2.jpg"), QStringLiteral("狗/3.jpg"),
                                      QStringLiteral("5/4.jpg")}));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/逃")));
    EXPECT_TRUE(logged().join('\n').contains(QStringLiteral("坏-file=../逃")));
}

// A number whose picture is there already (the counter file set back by hand, a copied folder) is
// passed over with a line, never written over; a link of that name counts, even one that leads nowhere.
TEST_F(ImageLoop, CounterNumbersImagesAndPassesNumbersAlreadyTaken) {
    // The counter starts at 41, so 42 is the first number tried. With 42 and 43 taken, the two
    // pictures of one answer become 44 and 45, and the counter file ends at 45, the last number
    // used.
    const struct {
        const char* name;
        QStringList taken;  // in 猫/ before the run
        bool danglingLink;  // 42.jpg a link to a file that is not there
        QStringList files;  // the pictures the run saves, in order
        const char* counter;
        const char* skipped;  // the taken numbers the line names ("" when none)
    } cases[] = {
        {"none taken", {}, false, {"42.jpg", "43.jpg"}, "43", ""},
        {"one taken", {"42.jpg"}, false, {"43.jpg", "44.jpg"}, "44", "42.jpg（"},
        {"counter set back by two", {"42.jpg", "43.jpg"}, false, {"44.jpg", "45.jpg"}, "45", "42.jpg 至 43.jpg（"},
        {"a link that leads nowhere", {}, true, {"43.jpg", "44.jpg"}, "44", "42.jpg（"},
    };
    service.addImage("b.jpg", imageBytes(50, 100, "JPEG"));
    // Two addresses per answer: unlike the cover job, the loop saves both, in the order given.
    service.setAnswer([this](const std::string&) {
        return ImageService::addresses({service.img("a.jpg"), service.img("b.jpg")});
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString save = dir.path() + QStringLiteral("/out-") + QString::fromUtf8(c.name);
        const QString cat = save + QStringLiteral("/猫/");
        QDir().mkpath(cat);
        for (const QString& f : c.taken) fx::writeFile(cat + f, "earlier picture");
        if (c.danglingLink) {
            ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/gone.jpg"), cat + QStringLiteral("42.jpg")));
        }
        form.setText(imageloop::kSaveBox, save);
        form.setText(imageloop::kPromptsBox, QStringLiteral("画一只猫-file=猫"));
        app.imageCounter = 41;
        StopToken token;
        stopAfterPauses(1, token);
        {
            std::lock_guard lock(mutex);
            lines.clear();
        }

        run(imageLoopJob, token);

        QStringList want;
        for (const QString& f : c.taken + c.files) want << QStringLiteral("猫/") + f;
        EXPECT_EQ(fx::tree(save), sorted(want));
        for (const QString& f : c.taken) EXPECT_EQ(fx::readFile(cat + f), QByteArray("earlier picture"));
        EXPECT_FALSE(fx::exists(dir.path() + QStringLiteral("/gone.jpg")));  // never written through the link
        EXPECT_EQ(fx::readFile(app.counterPath()), QByteArray(c.counter));
        // Different shapes show the order: a.jpg, 100 by 200, must have the lower number and
        // b.jpg, 50 by 100, the next.
        EXPECT_EQ(sizeOf(cat + c.files[0]), QSize(100, 184));
        EXPECT_EQ(sizeOf(cat + c.files[1]), QSize(50, 92));
        const QStringList l = logged();
        for (const QString& f : c.files) EXPECT_TRUE(l.contains(QStringLiteral("保存图片：") + native(cat + f)));
        const QStringList skips = l.filter(QStringLiteral("图片编号已被占用"));
        if (QByteArray(c.skipped).isEmpty()) {
            EXPECT_TRUE(skips.isEmpty()) << skips.join('\n').toStdString();
        } else {
            // Two taken numbers are reported as one range, not as two lines, and the line names
            // the number the picture got in the end.
            ASSERT_EQ(skips.size(), 1) << l.join('\n').toStdString();
            EXPECT_EQ(skips[0], QStringLiteral("图片编号已被占用，跳过：") + native(cat) +
                                    QString::fromUtf8(c.skipped) +
                                    QStringLiteral("图片计数 num.txt 可能被改小了），本张保存为") + c.files[0]);
        }
    }
}

TEST_F(ImageLoop, CounterGoesPastThirtyOneBits) {
    service.setAnswer([this](const std::string&) { return ImageService::addresses({service.img("a.jpg")}); });
    const QString save = dir.path() + QStringLiteral("/big");
    form.setText(imageloop::kSaveBox, save);
    form.setText(imageloop::kPromptsBox, QStringLiteral("画一只猫"));
    // The largest signed 32-bit value: the next number, 2147483648, would overflow a 32-bit int.
    app.imageCounter = 2147483647;
    stopAfterPauses(1);

    run(imageLoopJob);

    EXPECT_EQ(fx::tree(save), QStringList{QStringLiteral("1/2147483648.jpg")});  // first prompt, its own folder
    EXPECT_EQ(fx::readFile(app.counterPath()), QByteArray("2147483648"));
}

TEST_F(ImageLoop, WaitsForPromptsAndFillsTheDefaultSaveFolder) {
    form.setText(imageloop::kSaveBox, QString());
    // Line breaks and blanks are no prompt: the job must keep running and read the box again until
    // one appears.
    form.setText(imageloop::kPromptsBox, QStringLiteral("\n  \n"));
    // Waiting for a prompt must not log a pause line, or the job would stop here before it made
    // its picture.
    stopAfterPauses(1);

    start(imageLoopJob);
    ASSERT_TRUE(waitForLine([](const QString& l) { return l.startsWith(QStringLiteral("没有可用的提示词")); }));
    EXPECT_EQ(form.text(imageloop::kSaveBox), native(app.runDir + QStringLiteral("/ai图片")));
    EXPECT_TRUE(service.prompts().empty());
    form.setText(imageloop::kPromptsBox, QStringLiteral("画-file=x"));
    join();

    EXPECT_EQ(service.prompts(), std::vector<std::string>{"画"});
    EXPECT_EQ(fx::tree(app.runDir + QStringLiteral("/ai图片")), QStringList{QStringLiteral("x/1.jpg")});
    EXPECT_EQ(logged().first(), QStringLiteral("开始生成，请稍后，大约需要30~60秒左右"));
}

TEST_F(ImageLoop, StopDuringThePauseEndsAtOnce) {
    form.setText(imageloop::kSaveBox, dir.path());
    form.setText(imageloop::kPromptsBox, QStringLiteral("一\n二"));
    form.setText(imageloop::kIntervalBox, QStringLiteral("3000"));
    // An answer without an address: the round fails, yet the job pauses as after a picture.
    service.setAnswer([](const std::string&) { return fx::HttpResponse{200, {}, "no image today"}; });

    start(imageLoopJob);
    ASSERT_TRUE(waitForLine([](const QString& l) { return l.startsWith(QStringLiteral("稍等3000秒")); }));
    stop.requestStop();
    join();

    EXPECT_EQ(service.prompts().size(), 1u);
    // A failed round takes no number, but the counter file is written all the same.
    EXPECT_EQ(fx::readFile(app.counterPath()), QByteArray("0"));
    // Stopped in the pause after an answer without a picture: the last line says so, with the count.
    const QStringList l = logged();
    EXPECT_TRUE(l.value(l.size() - 2).startsWith(QStringLiteral("稍等3000秒"))) << l.join(u'\n').toStdString();
    EXPECT_TRUE(l.contains(QStringLiteral("生图服务的回答中没有图片地址，没有保存图片")));
    EXPECT_EQ(l.last(), QStringLiteral("生图已停止：成功0张，失败1张"));
}

// A killed run leaves its temp folder (with a partial download) behind; the next start of the same
// job removes it, but never a folder that a live run holds or one of the other job.
TEST_F(ImageLoop, NextStartRemovesWhatAKilledRunLeft) {
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QString tmp = dir.path() + QStringLiteral("/tmp");
    qputenv("TMPDIR", tmp.toUtf8());
    // Each folder stands for one situation: dead is this job's own, old and unlocked; live is
    // locked; covers belongs to the other job.
    const QString dead = tmp + QStringLiteral("/zelvor-images-loop-dead01");
    const QString live = tmp + QStringLiteral("/zelvor-images-loop-live01");
    const QString covers = tmp + QStringLiteral("/zelvor-covers-dead02");
    fx::writeFile(dead + QStringLiteral("/.zelvor-dl-x1y2z3"), QByteArray(1 << 20, 'p'));
    fx::writeFile(dead + QStringLiteral("/7.jpg"), "whole");
    fx::writeFile(live + QStringLiteral("/.zelvor-dl-a1b2c3"), "being written");
    fx::writeFile(covers + QStringLiteral("/.zelvor-dl-d4e5f6"), "other job");
    QLockFile held(live + QStringLiteral("/.lock"));
    ASSERT_TRUE(held.tryLock(0));
    // Set after the files are written, because creating a file renews the folder's time. covers is
    // aged as well, so its survival is due to its name and not to its age.
    const timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const QString& f : QStringList{dead + QStringLiteral("/.zelvor-dl-x1y2z3"), dead, covers})
        ASSERT_EQ(::utimes(QFile::encodeName(f).constData(), hourAgo), 0);

    form.setText(imageloop::kSaveBox, dir.path() + QStringLiteral("/out"));
    form.setText(imageloop::kPromptsBox, QStringLiteral("画"));
    stopAfterPauses(1);
    run(imageLoopJob);
    qputenv("TMPDIR", savedTmp);

    EXPECT_FALSE(QFileInfo::exists(dead));
    // The run's own temp folder is not in the list either: it must be gone when the job ends.
    EXPECT_EQ(fx::tree(tmp), sorted({QStringLiteral("zelvor-covers-dead02/.zelvor-dl-d4e5f6"),
                                     QStringLiteral("zelvor-images-loop-live01/.lock"),
                                     QStringLiteral("zelvor-images-loop-live01/.zelvor-dl-a1b2c3")}));
    EXPECT_TRUE(logged().contains(QStringLiteral("已清理上次中断留下的下载临时文件：") + native(dead)));
    EXPECT_EQ(fx::tree(dir.path() + QStringLiteral("/out")), QStringList{QStringLiteral("1/1.jpg")});
}

TEST_F(JobRun, CoversAndTheImageLoopRunTogetherFromTheirButtons) {
    const JobSpec* covers = jobRegistry().find(QStringLiteral("covers"));
    const JobSpec* loop = jobRegistry().find(QStringLiteral("image-loop"));
    ASSERT_TRUE(covers && loop);
    EXPECT_EQ(covers->button, covers::kStartButton);
    EXPECT_EQ(loop->button, imageloop::kStartButton);

    form.setChecked(covers::kFromTitles, true);
    form.setText(covers::kTitlesBox, QStringLiteral("一\n二\n三"));
    form.setText(covers::kSaveBox, dir.path() + QStringLiteral("/covers"));
    QDir().mkpath(dir.path() + QStringLiteral("/covers"));
    form.setText(imageloop::kSaveBox, dir.path() + QStringLiteral("/loop"));
    form.setText(imageloop::kPromptsBox, QStringLiteral("画-file=x"));

    BackgroundJob coverJobButton(*covers, form, log, app);
    BackgroundJob loopButton(*loop, form, log, app);
    // Both jobs share form, log and app. The covers job ends by itself after three titles; the
    // loop has to be stopped by a click on its button.
    loopButton.start();
    coverJobButton.start();
    coverJobButton.join();
    // The stop waits for a saved picture, as a click too early would leave no 1.jpg to check.
    ASSERT_TRUE(waitForLine([](const QString& l) { return l.startsWith(QStringLiteral("保存图片：")); }));
    loopButton.click();
    loopButton.join();

    EXPECT_EQ(fx::tree(dir.path() + QStringLiteral("/covers")),
              sorted({QStringLiteral("一.jpg"), QStringLiteral("二.jpg"), QStringLiteral("三.jpg")}));
    // The loop may have made further pictures before the click, so just the first is checked.
    EXPECT_TRUE(fx::exists(dir.path() + QStringLiteral("/loop/x/1.jpg")));
    EXPECT_TRUE(logged().contains(QStringLiteral("开始")));
    EXPECT_EQ(form.text(covers::kStartButton), QStringLiteral("开始制作封面"));
    EXPECT_EQ(form.text(imageloop::kStartButton), QStringLiteral("开始ai生图"));
}

// A program run from a system folder (root can write /usr/bin) keeps its outputs under the data root:
// each run that puts them there says so once. The program's folder here is a link into /usr/share.
TEST_F(JobRun, OutputsOfAProgramInASystemFolderGoUnderTheDataRoot) {
    const QString linked = dir.path() + QStringLiteral("/program");
    // The system folder has to be recognised through the link, while the message names the link's
    // own path.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/share"), linked));
    app.runDir = linked;
    const QString where = QStringLiteral("程序所在的目录是系统目录（") + native(linked) +
                          QStringLiteral("），输出文件保存在数据目录下：") + native(app.dataRoot);
    const QStringList outputs{QStringLiteral("txt封面"), QStringLiteral("ai图片"), QStringLiteral("下载")};
    QStringList thereBefore;  // what /usr/share held already, never touched here
    // The cleanup at the end deletes from the real /usr/share, so anything that was there before
    // is left out of it.
    for (const QString& o : outputs)
        if (fx::exists(QStringLiteral("/usr/share/") + o)) thereBefore << o;

    const auto clear = [this] {
        std::lock_guard lock(mutex);
        lines.clear();
    };
    // Covers from titles, with no save folder set.
    form.setChecked(covers::kFromTitles, true);
    form.setText(covers::kTitlesBox, QStringLiteral("春天"));
    form.setText(covers::kSaveBox, QString());
    clear();
    run(coverJob);
    EXPECT_EQ(form.text(covers::kSaveBox), native(app.dataRoot + QStringLiteral("/txt封面")));
    EXPECT_EQ(sizeOf(app.dataRoot + QStringLiteral("/txt封面/春天.jpg")), QSize(100, 184));
    EXPECT_EQ(logged().filter(where).size(), 1) << logged().join('\n').toStdString();

    // The image loop, with no save folder set.
    form.setText(imageloop::kSaveBox, QString());
    form.setText(imageloop::kPromptsBox, QStringLiteral("画-file=x"));
    stopAfterPauses(1);
    clear();
    run(imageLoopJob);
    EXPECT_EQ(form.text(imageloop::kSaveBox), native(app.dataRoot + QStringLiteral("/ai图片")));
    EXPECT_TRUE(fx::exists(app.dataRoot + QStringLiteral("/ai图片/x/1.jpg")));
    EXPECT_EQ(logged().filter(where).size(), 1) << logged().join('\n').toStdString();

    // The downloads folder of the image sets.
    clear();
    run(openDownloadsJob);
    EXPECT_TRUE(QFileInfo(app.dataRoot + QStringLiteral("/下载")).isDir());
    EXPECT_EQ(logged(), QStringList{where});

    for (const QString& o : outputs) {
        if (thereBefore.contains(o)) continue;
        EXPECT_FALSE(fx::exists(QStringLiteral("/usr/share/") + o)) << o.toStdString();
        QDir(QStringLiteral("/usr/share/") + o).removeRecursively();  // only ever one a faulty run made
    }
}

TEST_F(JobRun, WithoutAnImageServiceTheJobsEndWithOneLine) {
    app.services.setValue(settings::kImageUrl, QString());
    // The loop normally runs until stopped. Here no stop is sent, so run() returns because the job
    // gives up by itself.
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
    int code = -1;
    // The tool is a separate process and sees nothing of the fixture's app: its settings come
    // through the environment, its form through --set, where 真 ticks the checkbox. Its messages
    // are read from stdout instead of the log.
    const QString stdoutText = QString::fromUtf8(
        fx::run(fx::toolPath(QStringLiteral("zelvor-cli")),
                {"run", "covers", "--set", covers::kFromTitles + "=真", "--set", covers::kTitlesBox + "=春天",
                 "--set", covers::kSaveBox + "=" + out, "--set", covers::kIntervalBox + "=0"},
                &code,
                {QStringLiteral("ZELVOR_DATA_ROOT=") + dir.path() + QStringLiteral("/data"),
                 "ZELVOR_IMAGE_PROVIDER=plain", QStringLiteral("ZELVOR_IMAGE_URL=") + service.genUrl()}));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(stdoutText.contains(QStringLiteral("封面保存成功：") + native(out + QStringLiteral("/春天.jpg"))))
        << stdoutText.toStdString();
    EXPECT_EQ(sizeOf(out + QStringLiteral("/春天.jpg")), QSize(100, 184));
}
}  // namespace
