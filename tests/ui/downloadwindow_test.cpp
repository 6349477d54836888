#include "ui/downloadwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <future>
#include <thread>

#include "components/componentdownload.h"
#include "components/ffmpeg.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobhost.h"
#include "shell/runlog.h"
#include "shell/windowservices.h"
#include "support/fixtures.h"
#include "support/loopback_server.h"
#include "video/video_tools.h"

namespace {
using namespace componentdownload;
using video::kComponentStatusLabel;
using video::kScreenshotButton;
using fx::eventually;

// Looks through the application's top-level widgets, hidden ones included, so a window counts
// until it is destroyed.
QList<DownloadWindow*> downloadWindows() {
    QList<DownloadWindow*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<DownloadWindow*>(w)) found << d;
    return found;
}

// Notes that a download window was shown, however briefly: a fast download can open and close it
// between two polls of the test.
struct ShownWatch : QObject {
    bool shown = false;
    ShownWatch() { qApp->installEventFilter(this); }
    ~ShownWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && qobject_cast<DownloadWindow*>(o)) shown = true;
        return false;
    }
};

// A component server whose program file is 2 MiB; held at half when asked to.
struct Server {
    explicit Server(bool holdAtHalf) {
        for (const char* k :
             {"ZELVOR_COMPONENT_URL", "ZELVOR_FFMPEG_SHA256", "ZELVOR_HTTP_TIMEOUT", "ZELVOR_DATA_ROOT"})
            qunsetenv(k);
        body = std::string(2 << 20, 'f');
        server.setHandler([this, holdAtHalf](const fx::HttpRequest& r) -> fx::HttpResponse {
            if (r.path() == "/ff/ff.json") return {.body = "{\"ffmpeg\":\"" + server.url() + "/bin/ffmpeg\"}"};
            if (r.path() == "/bin/ffmpeg")
                return {.body = body, .holdAfter = holdAtHalf ? body.size() / 2 : std::string::npos};
            return {.status = 404};
        });
        app.dataRoot = dir.path();
        app.services.setValue(settings::kComponentUrl, QString::fromStdString(server.url()));
        app.services.setValue(
            settings::kFfmpegSha256,
            QCryptographicHash::hash(QByteArray::fromStdString(body), QCryptographicHash::Sha256).toHex());
        QDir().mkpath(dir.filePath("bin"));
    }
    QTemporaryDir dir;
    AppContext app;
    std::string body;
    fx::LoopbackServer server;
};

// Passes of 50 ms, the retry button after 3 of them.
const ComponentDownloadOptions kFast{.passMs = 50, .retryAfterPasses = 3};
}  // namespace

TEST(DownloadWindow, RefusesAnEarlyCloseThenClosesWithTheAbortedTransfer) {
    Server s(true);
    auto session = std::make_shared<ComponentDownload>(s.app, ffmpegTarget(s.app), "ffmpeg", kFast);
    DownloadWindow w(session);
    session->start();
    w.show();

    EXPECT_EQ(w.windowTitle(), "软件运行缺少必须文件，正在下载，请稍后");
    EXPECT_EQ(w.size(), QSize(525, 137));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    auto* bar = w.findChild<QProgressBar*>(kBar);
    auto* percent = w.findChild<QLabel*>(kPercent);
    auto* retry = w.findChild<QPushButton*>(kRetry);
    ASSERT_TRUE(bar && percent && retry && w.findChild<QLabel*>(kStatus));
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(retry->text(), "重新下载");

    // The server stops sending at this point, so the bar cannot run past 50 before the checks.
    ASSERT_TRUE(eventually([&] { return bar->value() == 50; }));
    EXPECT_EQ(percent->text(), "50%");
    EXPECT_FALSE(retry->isEnabled());

    // The first close is refused, but it is not forgotten: the title changes and the window later
    // goes away by itself.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(eventually([&] { return w.windowTitle() == "请等待组件或资源下载完成"; }));
    // The stalled transfer cannot complete, so the window can only vanish because the session was
    // aborted.
    EXPECT_TRUE(eventually([&] { return !w.isVisible(); }, 3000));
    EXPECT_TRUE(session->finished());
    // No half-written file may stay in the target folder.
    EXPECT_EQ(fx::tree(s.dir.filePath("bin")), QStringList{});
}

// The hookup a window uses for WindowServices::showDownload: the job's worker waits while the window shows.
TEST(DownloadWindow, RunForShowsTheWindowUntilTheComponentIsInPlace) {
    struct WindowHost : JobHost, WindowServices {
        bool ask(const QString&, const QString&) override { return true; }
        bool showDownload(std::shared_ptr<DownloadSession> session) override {
            return DownloadWindow::runFor(nullptr, std::move(session));
        }
        void openFolder(const QString&) override {}
        void endProgram() override {}
    } host;
    Server s(false);
    Form form(ControlTable{{kComponentStatusLabel, ControlKind::Label, "组件下载进度"},
                           {kScreenshotButton, ControlKind::Button, "开始截图"}});
    QuickLog log;
    StopToken stop;
    JobContext ctx{form, log, stop, s.app, {}, &host, &host};
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(s.dir.path()));  // no ffmpeg there
    ShownWatch watch;
    auto job = std::async(std::launch::async, [&] { EnsureFfmpeg(ctx, kFast); });

    ASSERT_TRUE(eventually([&] { return job.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    qputenv("PATH", savedPath);
    EXPECT_TRUE(watch.shown);
    EXPECT_TRUE(QFileInfo(ffmpegTarget(s.app)).isExecutable());
    EXPECT_EQ(form.text(kComponentStatusLabel), "组件正常，可以使用了");
    EXPECT_TRUE(form.enabled(kScreenshotButton));
    EXPECT_TRUE(eventually([] { return downloadWindows().isEmpty(); }, 3000));
}
