#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai/image_provider.h"
#include "app/jobs.h"
#include "app/main_controls.h"
#include "app/quick_controls.h"
#include "shell/appcontext.h"
#include "shell/runlog.h"
#include "shell/startup.h"
#include "ui/dialogs.h"
#include "ui/mainwindow.h"
#include "ui/singleinstance.h"
#include "ui/translations.h"

namespace {
std::atomic<bool> gQuit{false};
void onSignal(int) {
    gQuit = true;
}

const char* const kUsage =
    "usage: zelvor [Qt options]\n"
    "       zelvor --help | --version\n"
    "Opens the main window of Zelvor: batch jobs on folders of video and article material.\n"
    "Every job also runs without a display through zelvor-cli (see zelvor-cli --help).\n"
    "  --help, -h  prints this text.\n"
    "  --version   prints the version.\n"
    "  Qt's own options (-platform NAME, -style NAME, ...) are taken too.\n"
    "  One program runs per user and data root: a second start brings the running window to the front\n"
    "              and ends (exit code 0).\n"
    "  Exit codes: 0 when the window was closed, 1 when no display could be opened or the running\n"
    "              program did not answer, 2 for bad usage.\n"
    "  Environment: DISPLAY or WAYLAND_DISPLAY (or QT_QPA_PLATFORM) names the display;\n"
    "              ZELVOR_DATA_ROOT the data root; ZELVOR_<KEY> a service setting or key.\n";

const char* const kNoDisplay =
    "zelvor：无法打开显示器（%s）。\n"
    "没有屏幕时请在虚拟屏幕中启动：xvfb-run -a zelvor；或用 zelvor-cli 在命令行运行作业（zelvor-cli list）。\n";

// True when the platform is chosen on the command line (-platform NAME, --platform NAME).
bool platformOnCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    return false;
}

// Qt ends the process with abort() when no platform plugin can start (a display that does not answer):
// while the application object is being made, that becomes the message above and exit code 1.
std::atomic<bool> gStarting{false};
QtMessageHandler gQtHandler = nullptr;
void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && gStarting) {
        // Qt has already said which display did not answer; its fatal text only suggests reinstalling.
        Q_UNUSED(text);
        std::fprintf(stderr, kNoDisplay, "显示器没有应答，或没有可用的 Qt 平台插件");
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (gQtHandler) gQtHandler(type, context, text);
}
}  // namespace

int main(int argc, char** argv) {
    // Answered before anything of Qt starts: no display is needed and no window opens.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zelvor %s\n", AppContext().version.toUtf8().constData());
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !platformOnCommandLine(argc, argv)) {
        std::fprintf(stderr, kNoDisplay, "DISPLAY 与 WAYLAND_DISPLAY 均未设置");
        return 1;
    }
    gQtHandler = qInstallMessageHandler(startupMessages);
    gStarting = true;
    QApplication qapp(argc, argv);
    gStarting = false;
    // Qt took its own options out of argv; anything left is not ours either.
    if (argc > 1) {
        std::fprintf(stderr, "zelvor: unknown option '%s'\n", argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Zelvor"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zelvor.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.zelvor.Zelvor"));  // matches the installed .desktop entry

    // Qt's own dialogs (pickers, message boxes, menus of the boxes) in the program's language.
    if (!ui::loadQtTranslations(qapp))
        std::fputs("zelvor：未找到 Qt 的中文翻译（Debian 软件包 qt6-translations-l10n），标准对话框将显示英文。\n",
                   stderr);

    AppContext app;
    initAppContext(app, QCoreApplication::applicationDirPath());
    // Taken from here on, so that one arriving while the window is being made still closes it.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // One program per user and data root: a second one would write the same settings and logs.
    SingleInstance instance;
    switch (instance.claim(app.dataRoot)) {
        case SingleInstance::Claim::HandedOver:
            std::fprintf(stderr, "zelvor：程序已在运行（进程 %lld），已切换到它的窗口。\n",
                         static_cast<long long>(instance.holder()));
            return 0;
        case SingleInstance::Claim::NoAnswer: {
            const QString text = QStringLiteral("Zelvor 已在运行（进程 %1），但没有应答。\n\n"
                                                "请稍候再启动；如果它一直没有响应，请先结束这个进程。")
                                     .arg(instance.holder());
            std::fprintf(stderr, "zelvor：%s\n", qPrintable(QString(text).replace(QStringLiteral("\n\n"), QString())));
            Dialogs::information(nullptr, QStringLiteral("Zelvor"), text);
            return 1;
        }
        case SingleInstance::Claim::Unguarded:
            std::fprintf(stderr, "zelvor：%s；不检查是否已有程序在运行。\n", qPrintable(instance.why()));
            break;
        case SingleInstance::Claim::Running:
            if (!instance.why().isEmpty())
                std::fprintf(stderr, "zelvor：%s；之后的启动无法切换到这个窗口。\n", qPrintable(instance.why()));
            break;
    }
    RunLog log;
    prepareRunLog(app, log, QDate::currentDate());

    int rc = 0;
    {
        MainWindow window(app, log, std::make_unique<Form>(mainWindowControls()), jobRegistry());
        window.setQuickWindowForms([] { return std::make_unique<Form>(quickWindowControls()); });
        // Settings first: the window opens where it was last, at its size.
        window.ensureSettingsLoaded();
        window.show();
        QTimer::singleShot(0, &window, [&app, &log] {
            // The image service stands where the embedded kit was started: say whether it is usable.
            log.append(imageProviderStartLine(app.services));
        });
        QObject::connect(&instance, &SingleInstance::raiseRequested, &window, &MainWindow::bringToFront);
        QObject::connect(&window, &MainWindow::ending, &instance, [&instance] { instance.setEnding(); });
        // SIGTERM/SIGINT (logout, Ctrl-C in a terminal) close the window the normal way, without the
        // question: settings are saved, jobs stopped.
        QTimer quitPoll;
        QObject::connect(&quitPoll, &QTimer::timeout, &window, [&window] {
            if (gQuit.exchange(false)) window.closeWithoutAsking();
        });
        quitPoll.start(200);
        rc = qapp.exec();
        if (!window.leftRunning().isEmpty()) {
            // Jobs that did not stop in time still hold their threads, which taking the windows down
            // would wait for. Settings, state and journals are written; the log is closed last.
            instance.release();
            log.closeFile();
            std::fflush(nullptr);
            std::_Exit(rc);
        }
        // The window saved its settings on close; now end every job before the process ends.
        window.stopAllJobs();
    }
    log.closeFile();
    return rc;
}
