// Saves pictures of the main window, 服务设置 and every page of the quick tools window, each as the
// whole screen shows it, for a person to look at. Run it under a virtual screen through
// scripts/window-shots. Not a test: nothing is asserted.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "app/quick_controls.h"
#include "shell/appcontext.h"
#include "shell/runlog.h"
#include "shell/windows.h"
#include "ui/mainwindow.h"
#include "ui/quickwindow.h"
#include "ui/secretstore.h"
#include "ui/servicesdialog.h"

namespace {
// Never the user's keyring.
struct NoKeyring : Keyring {
    void read(const QString&, const QString&, Answer answer) override { answer(Result::Failed, {}); }
    void write(const QString&, const QString&, const QString&, Answer answer) override { answer(Result::Failed, {}); }
};

void settle(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

// The whole screen when there is one to grab (the window where it stands), else the window alone.
void shoot(QWidget* window, const QString& file) {
    QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
    if (picture.isNull()) picture = window->grab();
    picture.save(file);
    std::printf("%s\n", qPrintable(file));
}
}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir tmp;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path()));
    QApplication qapp(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + QStringLiteral("/zelvor-shots");
    QDir().mkpath(out);

    AppContext app;
    app.runDir = tmp.path() + QStringLiteral("/run");
    app.dataRoot = tmp.path() + QStringLiteral("/root");
    RunLog log;
    MainWindow main(app, log, std::make_unique<Form>(mainWindowControls()), jobRegistry());
    main.setSecretStore(std::make_unique<SecretStore>(std::make_unique<NoKeyring>()));
    main.setQuickWindowForms([] { return std::make_unique<Form>(quickWindowControls()); });
    main.ensureSettingsLoaded();
    main.show();
    settle(300);
    auto* pages = main.findChild<QTabWidget*>(windows::mainWindow::kPages);
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        settle(200);
        shoot(&main, out + QStringLiteral("/main-%1.png").arg(i, 2, 10, QLatin1Char('0')));
    }

    main.openServicesDialog();
    settle(300);
    if (auto* dialog = main.findChild<ServicesDialog*>()) {
        shoot(dialog, out + QStringLiteral("/services.png"));
        dialog->reject();
        settle(100);
    }

    main.findChild<QPushButton*>(windows::mainWindow::kQuickToolsButton)->click();
    settle(500);
    QuickWindow* quick = main.quickWindow();
    if (!quick) return 1;
    auto* tabs = quick->findChild<QTabWidget*>(windows::quickWindow::kPages);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        settle(300);
        shoot(quick, out + QStringLiteral("/quick-%1.png").arg(i, 2, 10, QLatin1Char('0')));
    }
    main.close();
    return 0;
}
