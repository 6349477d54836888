#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <atomic>
#include <csignal>

#include "ai/image_provider.h"
#include "app/jobs.h"
#include "app/main_controls.h"
#include "app/quick_controls.h"
#include "shell/appcontext.h"
#include "shell/runlog.h"
#include "shell/startup.h"
#include "tools/html_text.h"
#include "ui/mainwindow.h"

namespace {
std::atomic<bool> gQuit{false};
void onSignal(int) {
    gQuit = true;
}
}  // namespace

int main(int argc, char** argv) {
    if (const int child = htmlChildMain(argc, argv); child >= 0) return child;
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zelvor"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zelvor.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("zelvor"));  // matches the installed .desktop entry

    AppContext app;
    initAppContext(app, QCoreApplication::applicationDirPath());
    RunLog log;
    prepareRunLog(app, log, QDate::currentDate());

    int rc = 0;
    {
        MainWindow window(app, log, std::make_unique<Form>(mainWindowControls()), jobRegistry());
        window.setQuickWindowForms([] { return std::make_unique<Form>(quickWindowControls()); });
        window.show();
        QTimer::singleShot(0, &window, [&window, &app, &log] {
            window.ensureSettingsLoaded();
            // The image service stands where the embedded kit was started: say whether it is usable.
            log.append(imageProviderStartLine(app.services));
        });
        // SIGTERM/SIGINT (logout, Ctrl-C in a terminal) close the window the normal way: settings are saved.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        QTimer quitPoll;
        QObject::connect(&quitPoll, &QTimer::timeout, &window, [&window] {
            if (gQuit.exchange(false)) window.close();
        });
        quitPoll.start(200);
        rc = qapp.exec();
        // The window saved its settings on close; now end every job before the process ends.
        window.stopAllJobs();
    }
    log.closeFile();
    return rc;
}
