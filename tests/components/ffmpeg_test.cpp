/*
 * Runs the ffmpeg component check and the download session beneath it against a loopback HTTP
 * server and a temporary data root. A test shapes the manifest, the expected digest and the served
 * bytes in a Harness. It then calls EnsureFfmpeg or DownloadComponent and reads the result, or
 * starts a ComponentDownload and polls its form while the transfer runs in the background.
 * Outcomes are judged by the form, the log, the server's request list and a listing of the bin
 * folder, so leftovers show up as well as wrong contents. Harness changes PATH for the whole
 * process until it is destroyed, so two of them must not overlap.
 */
#include "components/ffmpeg.h"
#include "video/video_tools.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <future>
#include <mutex>
#include <thread>

#include "components/componentdownload.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobhost.h"
#include "shell/runlog.h"
#include "support/fixtures.h"
#include "support/log_lines.h"
#include "support/loopback_server.h"

namespace {
using namespace componentdownload;
using video::kComponentStatusLabel;
using video::kScreenshotButton;
using fx::eventually;

// Linux lists one directory per live thread of the process under /proc/self/task, so the number of
// entries is the number of threads, including those of the test's own server.
int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Gives lower-case hex, 64 characters for any input.
QString sha256Hex(const QByteArray& b) {
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// Fills the buffer with a pattern that depends on the position, so a truncated or shifted copy
// compares unequal. Byte 7, for example, is (7 * 131 + 7 / 7) & 0xff = 918 & 0xff = 150. The
// product stays within int up to roughly 16 million bytes; the largest size used here is 4 MiB.
QByteArray programBytes(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = char((i * 131 + i / 7) & 0xff);
    return b;
}

using Lines = fx::LogLines;

// Stands in for the user: it gives the same answer to every question and keeps the last one as
// "title|text". The counter is atomic but the string is not, so read the question only once the
// check has returned.
struct AnswerHost : JobHost {
    explicit AnswerHost(bool ok) : answer(ok) {}
    bool ask(const QString& title, const QString& text) override {
        ++asked;
        question = title + QLatin1Char('|') + text;
        return answer;
    }
    bool answer;
    std::atomic<int> asked{0};
    QString question;
};

// The quick tools controls the check writes, a temp data root, an empty PATH and a component server
// whose manifest names /bin/ffmpeg (64-bit) and /bin/ffmpeg32.
struct Harness {
    explicit Harness(bool answerOk = true) : host(answerOk) {
        // Values inherited from the shell that runs the tests must not reach the code under test,
        // which should see the settings made below.
        for (const char* k :
             {"ZELVOR_COMPONENT_URL", "ZELVOR_FFMPEG_SHA256", "ZELVOR_HTTP_TIMEOUT", "ZELVOR_DATA_ROOT"})
            qunsetenv(k);
        savedPath = qgetenv("PATH");
        // PATH names a folder with nothing in it, so an ffmpeg installed on the machine cannot be
        // found and change a result.
        qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("emptypath"))));
        QDir().mkpath(dir.filePath(QStringLiteral("emptypath")));
        app.dataRoot = dir.filePath(QStringLiteral("root"));
        app.services.setValue(settings::kComponentUrl, QString::fromStdString(server.url()) + "/");
        // The handler uses members declared after the server. It is set in the constructor's body,
        // when all of them have been built.
        server.setHandler([this](const fx::HttpRequest& r) { return respond(r); });
    }
    ~Harness() { qputenv("PATH", savedPath); }

    fx::HttpResponse respond(const fx::HttpRequest& r) {
        // Requests are answered outside the test's own thread, while a test may swap the manifest
        // in the middle of a session. Both sides take this lock, so an answer holds either the old
        // text or the new one, never a mixture.
        std::lock_guard lock(mutex);
        if (r.path() == "/ff/ff.json") return {.body = manifest};
        // Only the 64-bit file can be held back part way; the manifest and the 32-bit file are
        // sent without a hold.
        if (r.path() == "/bin/ffmpeg") return {.body = body64.toStdString(), .holdAfter = holdAfter};
        if (r.path() == "/bin/ffmpeg32") return {.body = body32.toStdString()};
        return {.status = 404};
    }
    void setManifest(const std::string& m) {
        std::lock_guard lock(mutex);
        manifest = m;
    }
    std::string standardManifest() const {
        // The addresses contain the server's own URL, so the text is built once the server exists.
        // The member "ffmpeg32" is the one a 32-bit system is expected to use.
        return "{\"ffmpeg\":\"" + server.url() + "/bin/ffmpeg\",\"ffmpeg32\":\"" + server.url() + "/bin/ffmpeg32\"}";
    }
    bool requested(const std::string& path) const {
        for (const auto& r : server.requests())
            if (r.path() == path) return true;
        return false;
    }
    QString target() const { return ffmpegTarget(app); }
    QString bin() const { return app.dataRoot + QStringLiteral("/bin"); }

    QTemporaryDir dir;
    QByteArray savedPath;
    AppContext app;
    fx::LoopbackServer server;
    std::mutex mutex;
    std::string manifest;
    QByteArray body64 = programBytes(300 * 1024);
    // Differs from the 64-bit body in size as well as content, so installing the wrong build
    // cannot pass the comparison.
    QByteArray body32 = programBytes(200 * 1024).toUpper();
    // The largest size_t lies beyond the end of any body, so nothing is held until a test sets a
    // smaller value.
    size_t holdAfter = std::string::npos;
    Form form{ControlTable{{kComponentStatusLabel, ControlKind::Label, QStringLiteral("组件下载进度")},
                           {kScreenshotButton, ControlKind::Button, QStringLiteral("开始截图")}}};
    Lines log;
    StopToken stop;
    AnswerHost host;
    // Built from references to the members above, which is why it is declared last: they have to
    // exist before it and outlive it.
    JobContext ctx{form, log, stop, app, {}, &host};
};

// Passes of 20 ms, the retry button after 5 of them.
const ComponentDownloadOptions kFast{.passMs = 20, .retryAfterPasses = 5};
}  // namespace

TEST(EnsureFfmpeg, OnlyAMatchingDigestIsPutInPlace) {
    struct Case {
        const char* name;
        bool is64;
        enum { Match, MatchUpper, Wrong, Empty } digest;
        bool ok;
        QString says;  // in the last log line
    } cases[] = {
        {"match", true, Case::Match, true, "下载完成"},
        {"upper-case digest", true, Case::MatchUpper, true, "下载完成"},
        {"32-bit system", false, Case::Match, true, "下载完成"},
        {"wrong digest", true, Case::Wrong, false, "未通过校验"},
        {"digest not set", true, Case::Empty, false, "未设置组件校验值 ffmpeg_sha256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.setManifest(h.standardManifest());
        const QByteArray expected = c.is64 ? h.body64 : h.body32;
        // The wrong digest is a well-formed SHA-256 of other bytes. It passes any check of the
        // format, so the refusal has to come from comparing it with the downloaded file.
        QString digest = c.digest == Case::Wrong ? sha256Hex("something else") : sha256Hex(expected);
        if (c.digest == Case::MatchUpper) digest = digest.toUpper();
        if (c.digest == Case::Empty) digest.clear();
        h.app.services.setValue(settings::kFfmpegSha256, digest);
        ComponentDownloadOptions o = kFast;
        // Replacing the system test lets both members of the manifest be covered on one machine.
        // The lambda refers to the loop's case, which outlives the call below.
        o.is64Bit = [&c] { return c.is64; };

        EnsureFfmpeg(h.ctx, o);

        // One question in each case, including the one without a digest: that refusal comes after
        // the user has agreed.
        EXPECT_EQ(h.host.asked, 1);
        EXPECT_EQ(h.host.question, "下载提示|使用本功能需要下载组件，请问是否确认下载？");
        ASSERT_FALSE(h.log.all().isEmpty());
        EXPECT_TRUE(h.log.all().last().contains(c.says)) << h.log.all().join("\n").toStdString();
        // The button is usable again after a refused download too, although the status label then
        // still has its initial text.
        EXPECT_TRUE(h.form.enabled(kScreenshotButton));
        if (c.ok) {
            EXPECT_EQ(fx::tree(h.bin()), QStringList{"ffmpeg"});
            EXPECT_EQ(fx::readFile(h.target()), expected);
            EXPECT_TRUE(QFileInfo(h.target()).isExecutable());
            EXPECT_EQ(h.form.text(kComponentStatusLabel), "组件正常，可以使用了");
            // Just the build for the reported system is fetched, so the two expectations are
            // opposites of each other.
            EXPECT_EQ(h.requested("/bin/ffmpeg32"), !c.is64);
            EXPECT_EQ(h.requested("/bin/ffmpeg"), c.is64);
            EXPECT_EQ(ffmpegProgram(h.app), h.target());
        } else {
            EXPECT_EQ(fx::tree(h.bin()), QStringList{});
            EXPECT_EQ(h.form.text(kComponentStatusLabel), "组件下载进度");
        }
        // Without a digest nothing is fetched only to be thrown away.
        if (c.digest == Case::Empty) {
            EXPECT_FALSE(h.requested("/bin/ffmpeg"));
        }
    }
}

// Headless, a download that brings no file ends with one line saying why: said once, naming the target
// rather than the partial file, and without the "完成" the transfer's end showed. Progress lines are
// sampled often here, so one taken after the refusal would show.
TEST(EnsureFfmpeg, AFailedDownloadIsSaidOnceNamingTheTarget) {
    struct Case {
        const char* name;
        bool wrongDigest;
        bool missingFile;
        QString says;
        bool namesTarget;
    } cases[] = {
        {"wrong digest", true, false, "下载的文件未通过校验（SHA-256 与 ffmpeg_sha256 不符），已删除，未放到 ", true},
        {"file missing on the server", false, true, "下载失败：", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        std::string manifest = h.standardManifest();
        // The search includes the closing quote, so it finds the end of the "ffmpeg" address and
        // not "/bin/ffmpeg32". Those 12 characters become "/bin/gone" and a quote, a path the
        // handler answers with 404.
        if (c.missingFile) manifest.replace(manifest.find("/bin/ffmpeg\""), 12, "/bin/gone\"");
        h.setManifest(manifest);
        h.app.services.setValue(settings::kFfmpegSha256, sha256Hex(c.wrongDigest ? "other" : h.body64));
        ComponentDownloadOptions o = kFast;
        // A pass is made long and the sampling interval short: 300 ms against 5 ms leaves room for
        // up to about 60 samples within one pass.
        o.passMs = 300;
        o.progressLineMs = 5;

        EnsureFfmpeg(h.ctx, o);

        const QStringList lines = h.log.all();
        const QString all = lines.join("\n");
        ASSERT_EQ(lines.filter(c.says).size(), 1) << all.toStdString();
        EXPECT_TRUE(lines.last().startsWith(c.says)) << all.toStdString();
        if (c.namesTarget) {
            EXPECT_TRUE(lines.last().endsWith(QDir::toNativeSeparators(h.target()))) << all.toStdString();
        }
        // The word for "done" may end a progress line of the transfer itself, but not a line that
        // reports the outcome.
        for (const QString& line : lines)
            if (line.endsWith(kDone)) EXPECT_TRUE(line.startsWith("已下载：")) << all.toStdString();
        EXPECT_FALSE(all.contains(".zelvor-dl-")) << all.toStdString();
        EXPECT_EQ(fx::tree(h.bin()), QStringList{});
    }
}

TEST(EnsureFfmpeg, AnFfmpegFoundIsUsedWithoutAsking) {
    // The first case has both files, so it also shows that the downloaded one is preferred to the
    // one on PATH.
    struct Case {
        const char* name;
        bool own, onPath;
    } cases[] = {{"downloaded", true, true}, {"on PATH", false, true}, {"neither, Cancel", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(false);
        h.setManifest(h.standardManifest());
        const QString pathDir = h.dir.filePath(QStringLiteral("path"));
        const QString onPath = fx::writeFile(pathDir + QStringLiteral("/ffmpeg"), "#!/bin/sh\n");
        // The search for a program on PATH accepts executables, so the script needs the owner's
        // execute bit. It is written in all three cases; PATH leads to it only where the case says
        // so.
        QFile::setPermissions(onPath, QFile::permissions(onPath) | QFileDevice::ExeOwner);
        if (c.onPath) qputenv("PATH", QFile::encodeName(pathDir));
        if (c.own) fx::writeFile(h.target(), "own");

        EnsureFfmpeg(h.ctx, kFast);

        EXPECT_EQ(ffmpegProgram(h.app), c.own ? h.target() : c.onPath ? onPath : QString());
        const bool present = c.own || c.onPath;
        EXPECT_EQ(h.host.asked, present ? 0 : 1);
        EXPECT_EQ(h.form.text(kComponentStatusLabel), present ? "组件正常，可以使用了" : "组件下载进度");
        EXPECT_EQ(h.form.enabled(kScreenshotButton), present);  // Cancel leaves it disabled
        // Not even the manifest is requested, neither when ffmpeg is present nor when the user
        // cancels.
        EXPECT_EQ(h.server.requestCount(), 0u);
        EXPECT_FALSE(QFileInfo::exists(h.bin()) && !c.own);
    }
}

TEST(ComponentDownload, WithoutAnAddressItCountsAndOffersRetry) {
    Harness h;
    h.setManifest("{\"other\":\"x\"}");
    const QByteArray body = h.body64;
    h.app.services.setValue(settings::kFfmpegSha256, sha256Hex(body));
    QDir().mkpath(h.bin());
    ComponentDownloadOptions o = kFast;
    // Longer passes give the polling below time to see low counts: with 60 ms a pass, the retry
    // button is due after about 300 ms.
    o.passMs = 60;
    ComponentDownload s(h.app, h.target(), QStringLiteral("ffmpeg"), o);
    s.start();

    // Sampled in this order, a low counter proves the button was still disabled.
    bool sampled = false;
    ASSERT_TRUE(eventually([&] {
        // The button is read before the counter. If the counter still shows 3 or less afterwards,
        // the button was read at 3 or less too, short of the 5 passes it waits for. Read the other
        // way round, the button could become enabled between the two reads and fail the test by
        // chance.
        const bool enabled = s.form().enabled(kRetry);
        const QString status = s.form().text(kStatus);
        const QString prefix = QStringLiteral("正在下载，请稍后...");
        if (!status.startsWith(prefix)) return false;
        if (status.mid(prefix.size()).toInt() > 3) return true;
        EXPECT_FALSE(enabled) << status.toStdString();
        sampled = true;
        return false;
    }));
    // Without this the test would pass even if polling began too late to see any low count, having
    // checked nothing.
    EXPECT_TRUE(sampled);
    ASSERT_TRUE(eventually([&] { return s.form().enabled(kRetry); }));
    // The count is the text after the dots, so "正在下载，请稍后...6" gives 6.
    EXPECT_GT(s.form().text(kStatus).section("...", 1).toInt(), o.retryAfterPasses);
    // A manifest without the address does not end the session; it stays open for the retry below.
    EXPECT_FALSE(s.finished());

    // The manifest is mended; the retry fetches and installs the file, and the session ends itself.
    h.setManifest(h.standardManifest());
    s.retry();
    ASSERT_TRUE(s.waitFinished(20000));
    EXPECT_TRUE(s.outcome().ok);
    EXPECT_EQ(s.form().text(kStatus), "下载完成");
    EXPECT_EQ(s.form().text(kPercent), "完成");
    EXPECT_EQ(s.form().text(kBar), "100");
    EXPECT_EQ(fx::tree(h.bin()), QStringList{"ffmpeg"});
}

TEST(ComponentDownload, ClosingMidwayLeavesNothingBehind) {
    enum How { CloseWindow, StopJob };
    for (How how : {CloseWindow, StopJob}) {
        SCOPED_TRACE(how == CloseWindow ? "window closed" : "job stopped");
        Harness h;
        h.setManifest(h.standardManifest());
        h.body64 = programBytes(4 << 20);
        // Half of 4 MiB is 2,097,152 bytes, so progress stands at exactly 50% and the transfer is
        // certainly under way when it is cancelled.
        h.holdAfter = size_t(h.body64.size() / 2);
        h.app.services.setValue(settings::kFfmpegSha256, sha256Hex(h.body64));
        QDir().mkpath(h.bin());
        // Taken after the harness has started its server, so the server's standing threads belong
        // to the baseline.
        const int threadsBefore = threadCount();
        QElapsedTimer closing;

        if (how == CloseWindow) {
            auto s = std::make_shared<ComponentDownload>(h.app, h.target(), QStringLiteral("ffmpeg"), kFast);
            s->start();
            // The bar and the percent text are two writes: wait for the second.
            ASSERT_TRUE(eventually([&] { return s->form().text(kPercent) == "50%"; }));
            EXPECT_EQ(s->form().text(kBar), "50");
            closing.start();
            // The first request to close is turned down: the session changes its caption, cancels
            // the transfer and finishes a little later, which is why the wait follows.
            EXPECT_FALSE(s->requestClose());
            EXPECT_EQ(s->form().text(kCaption), "请等待组件或资源下载完成");
            ASSERT_TRUE(s->waitFinished(5000));
            s->join();
            EXPECT_FALSE(s->outcome().ok);
        } else {
            h.ctx.host = nullptr;  // headless: progress goes to the log
            // The future is declared after the harness. If an assertion leaves the scope early,
            // its destructor waits for the job before the objects the job uses are destroyed.
            auto done =
                std::async(std::launch::async, [&] { return DownloadComponent(h.ctx, h.target(), "ffmpeg", kFast); });
            ASSERT_TRUE(eventually([&] { return h.log.all().join("\n").contains("50%"); }));
            EXPECT_TRUE(h.log.all().first().startsWith("已下载：")) << h.log.all().join("\n").toStdString();
            // A second check meanwhile does not start a second transfer of the same file.
            const DownloadOutcome second = DownloadComponent(h.ctx, h.target(), "ffmpeg", kFast);
            EXPECT_FALSE(second.ok);
            EXPECT_TRUE(second.message.contains("正在下载中"));
            closing.start();
            h.stop.requestStop();
            ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            const DownloadOutcome o = done.get();
            EXPECT_FALSE(o.ok);
            EXPECT_TRUE(o.message.contains("下载已取消"));
        }
        // Stricter than the five-second waits above: cancelling has to interrupt a transfer that
        // is receiving nothing, not wait for the server or a network timeout.
        EXPECT_LT(closing.elapsed(), 3000);
        EXPECT_EQ(fx::tree(h.bin()), QStringList{});
        // The transfer's thread and the server's connection are gone: nobody is still downloading.
        EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }, 5000)) << threadCount();
    }
}

// A folder in the component's place: said at once (or when the checked file cannot take its name)
// with the retry button, instead of counting and checking the file again every pass. Once the
// folder is gone, a retry installs the file.
TEST(ComponentDownload, ANameTakenByAFolderIsReportedWithRetry) {
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "folder before the download" : "folder made during the check");
        Harness h;
        h.setManifest(h.standardManifest());
        QDir().mkpath(h.bin());
        if (early) QDir().mkpath(h.target());
        // The check below captures this counter by reference, so it is declared before the session
        // and outlives it.
        std::atomic<int> checks{0};
        ComponentDownloadOptions o = kFast;
        // Takes the place of the digest check, which is why no digest is set here. An empty string
        // accepts the file and any other text is the reason for refusing it. In the late case the
        // first call creates the folder after the transfer has finished but before the file gets
        // its name.
        o.verify = [&](const QString& file, const StopToken&) {
            if (++checks == 1 && !early) QDir().mkpath(h.target());
            return fx::readFile(file) == h.body64 ? QString() : QStringLiteral("内容不符");
        };
        ComponentDownload s(h.app, h.target(), QStringLiteral("ffmpeg"), o);
        s.start();

        // Until the reason shows, or counting starts instead.
        ASSERT_TRUE(eventually([&] {
            const QString status = s.form().text(kStatus);
            return status.contains("该位置") || status.startsWith("正在下载，请稍后...");
        }));
        const QString reason = s.form().text(kStatus);
        EXPECT_TRUE(s.form().enabled(kRetry));
        EXPECT_TRUE(reason.contains("该位置已有同名文件夹")) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QDir::toNativeSeparators(h.target()))) << reason.toStdString();
        EXPECT_EQ(h.requested("/bin/ffmpeg"), !early);  // nothing fetched that could not be put in place
        // Passes go by (three times the retry delay): the reason stays and nothing is checked again.
        EXPECT_FALSE(eventually([&] { return s.form().text(kStatus) != reason || checks > (early ? 0 : 1); },
                                kFast.passMs * kFast.retryAfterPasses * 3));
        EXPECT_FALSE(s.finished());

        QDir(h.target()).removeRecursively();
        // The folder is not made again: in the late case the counter reaches 2 on this attempt,
        // and in the early case the condition excludes it.
        s.retry();
        ASSERT_TRUE(s.waitFinished(20000));
        EXPECT_TRUE(s.outcome().ok) << s.outcome().message.toStdString();
        EXPECT_EQ(fx::readFile(h.target()), h.body64);
        EXPECT_EQ(fx::tree(h.bin()), QStringList{"ffmpeg"});
    }
}

// The download touches no file but its own: a user's ffmpeg.tmp and other files beside the component
// stay whether the download fails or succeeds.
TEST(ComponentDownload, OtherFilesInTheFolderStay) {
    struct Case {
        const char* name;
        const char* path;
        bool goodDigest;
        bool ok;
    } cases[] = {
        {"not found (404)", "/bin/missing", true, false},
        {"wrong digest", "/bin/ffmpeg", false, false},
        {"installed", "/bin/ffmpeg", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The path is spliced into the address, so "/bin/missing" reaches the handler's final 404
        // while the manifest itself is valid.
        h.setManifest("{\"ffmpeg\":\"" + h.server.url() + c.path + "\"}");
        h.app.services.setValue(settings::kFfmpegSha256, sha256Hex(c.goodDigest ? h.body64 : "other"));
        // The component's name plus ".tmp" is an obvious choice for a temporary file, so a
        // download that used it would overwrite this one.
        const QString tmp = fx::writeFile(h.target() + QStringLiteral(".tmp"), "the user's");
        const QString notes = fx::writeFile(h.bin() + QStringLiteral("/notes.txt"), "the user's");
        h.ctx.host = nullptr;  // headless: ends after the attempt

        const DownloadOutcome o = DownloadComponent(h.ctx, h.target(), QStringLiteral("ffmpeg"), kFast);

        EXPECT_EQ(o.ok, c.ok) << o.message.toStdString();
        EXPECT_EQ(fx::readFile(tmp), "the user's");
        EXPECT_EQ(fx::readFile(notes), "the user's");
        EXPECT_EQ(fx::tree(h.bin()), c.ok ? QStringList({"ffmpeg", "ffmpeg.tmp", "notes.txt"})
                                          : QStringList({"ffmpeg.tmp", "notes.txt"}));
    }
}

// What a killed download left beside the component goes when the check starts; a partial file a
// running download holds, and the user's files, stay.
TEST(EnsureFfmpeg, RemovesPartialDownloadsAKilledRunLeft) {
    Harness h;
    // With the component in place the check ends without a question or a transfer, so the clean-up
    // is the one thing that writes to the log.
    fx::writeFile(h.target(), "own");
    fx::writeFile(h.bin() + QStringLiteral("/.zelvor-dl-abc123"), QByteArray(1 << 20, 'p'));
    const QString held = fx::writeFile(h.bin() + QStringLiteral("/.zelvor-dl-def456"), "being written");
    // Shares the prefix of the partial files but not the form of their names, so the prefix alone
    // must not be enough to delete a file.
    fx::writeFile(h.bin() + QStringLiteral("/.zelvor-dl-notes.txt"), "the user's");
    fx::writeFile(h.bin() + QStringLiteral("/notes.txt"), "the user's");
    QFile holder(held);
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
    // flock locks belong to the open file, not to the process. The check opens the file anew and
    // so meets this lock as it would one held by another program. It lasts until holder closes at
    // the end of the test.
    ASSERT_EQ(::flock(holder.handle(), LOCK_EX), 0);

    EnsureFfmpeg(h.ctx, kFast);

    EXPECT_EQ(fx::tree(h.bin()), QStringList({".zelvor-dl-def456", ".zelvor-dl-notes.txt", "ffmpeg", "notes.txt"}));
    EXPECT_EQ(h.log.all(), QStringList{"已清理上次中断留下的临时文件：1个"});
    EXPECT_EQ(h.form.text(kComponentStatusLabel), "组件正常，可以使用了");
}
