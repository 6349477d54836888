// Saves a picture of every page of the quick tools window, opened through the main window's button,
// for a person to look at (run it under xvfb-run). Not a test: nothing is asserted.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "app/quick_controls.h"
#include "shell/appcontext.h"
#include "shell/runlog.h"
#include "ui/mainwindow.h"
#include "ui/quickwindow.h"
#include "ui/secretstore.h"

namespace {
// Never the user's keyring.
struct NoKeyring : Keyring {
    // Both calls answer Failed before they return, so no request is left waiting while the
    // pictures are taken.
    void read(const QString&, const QString&, Answer answer) override { answer(Result::Failed, {}); }
    void write(const QString&, const QString&, const QString&, Answer answer) override { answer(Result::Failed, {}); }
};

// Runs the event loop for roughly ms milliseconds, in rounds of ten: settle(300) makes 30 rounds.
// The division drops the remainder, so a value under 10 handles no events.
void settle(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}
}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir tmp;
    // Set before any window exists, so that state is looked up in the temp folder and not in the
    // user's own configuration.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path()));
    QApplication qapp(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + QStringLiteral("/zelvor-quick");
    QDir().mkpath(out);

    AppContext app;
    app.runDir = tmp.path() + QStringLiteral("/run");
    app.dataRoot = tmp.path() + QStringLiteral("/root");
    RunLog log;
    MainWindow main(app, log, std::make_unique<Form>(mainWindowControls()), jobRegistry());
    // Handed over before the click below opens the quick tools window, which works with secrets
    // too.
    main.setSecretStore(std::make_unique<SecretStore>(std::make_unique<NoKeyring>()));
    main.setQuickWindowForms([] { return std::make_unique<Form>(quickWindowControls()); });
    main.show();
    settle(300);
    main.grab().save(out + QStringLiteral("/main.png"));
    main.findChild<QPushButton*>(QStringLiteral("按钮_便捷功能"))->click();
    settle(500);
    QuickWindow* quick = main.quickWindow();
    // Without the window there is nothing to picture; the exit code 1 tells a calling script so.
    if (!quick) return 1;
    auto* tabs = quick->findChild<QTabWidget*>(QStringLiteral("高级选择夹1"));
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        settle(300);
        // The page number is padded to two digits, so page 3 becomes page-03.png and a file
        // listing keeps the order of the tabs.
        const QString file = out + QStringLiteral("/page-%1.png").arg(i, 2, 10, QLatin1Char('0'));
        quick->grab().save(file);
        std::printf("%s\n", qPrintable(file));
    }
    main.close();
    return 0;
}
