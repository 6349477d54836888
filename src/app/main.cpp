#include <QApplication>
#include <QTimer>

#include "app/appcontext.h"
#include "app/startup.h"
#include "shell/runlog.h"
#include "ui/mainwindow.h"

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zelvor"));

    AppContext app;
    initAppContext(app, QCoreApplication::applicationDirPath());
    RunLog log;
    prepareRunLog(app, log, QDate::currentDate());

    int rc = 0;
    {
        MainWindow window(app, log);
        window.show();
        QTimer::singleShot(0, &window, [&window] { window.ensureSettingsLoaded(); });
        rc = qapp.exec();
        // The window saved its settings on close; now end every job before the process ends.
        window.stopAllJobs();
    }
    log.closeFile();
    return rc;
}
