// Saves pictures of the main window, 服务设置, every page of the quick tools window and the standard
// dialogs (a job's question, the quit question, the folder picker), each as the whole screen shows
// it, for a person to look at. Run it under a virtual screen through
// scripts/window-shots. Not a test: nothing is asserted.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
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
#include "ui/translations.h"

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
    ui::loadQtTranslations(qapp);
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
    quick->close();
    settle(200);

    // A job's question, as the undo asks it.
    {
        QMessageBox box(QMessageBox::Question, QStringLiteral("撤销操作"),
                        QStringLiteral("撤销这次处理的 12 个步骤？\n20260319-101500-split  split  2026-03-19 10:15:00  "
                                       "/home/用户/素材  12个步骤"),
                        QMessageBox::Yes | QMessageBox::No, &main);
        box.show();
        settle(300);
        shoot(&box, out + QStringLiteral("/dialog-question.png"));
    }
    // The quit question while jobs run, with the buttons the window gives it.
    {
        QMessageBox box(QMessageBox::Question, QStringLiteral("退出程序"),
                        QStringLiteral("下面的任务还在运行：\n\n剪辑功能：开始转码\nai标题改写：开始批量改名\n\n"
                                       "退出程序会停止这些任务。"),
                        QMessageBox::NoButton, &main);
        box.addButton(QStringLiteral("停止并退出"), QMessageBox::AcceptRole);
        box.setDefaultButton(box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole));
        box.show();
        settle(300);
        shoot(&box, out + QStringLiteral("/dialog-quit.png"));
    }
    // The folder picker Qt draws where the desktop has none of its own, opened in a box's folder.
    {
        const QString start = tmp.path() + QStringLiteral("/素材");
        for (const char* sub : {"视频", "封面", "已转码"}) QDir().mkpath(start + QLatin1Char('/') + QString::fromUtf8(sub));
        QFileDialog picker(&main, QStringLiteral("选择需要处理的文件夹"), start);
        picker.setOption(QFileDialog::DontUseNativeDialog);
        picker.setFileMode(QFileDialog::Directory);
        picker.setOption(QFileDialog::ShowDirsOnly);
        picker.show();
        settle(500);
        shoot(&picker, out + QStringLiteral("/dialog-folder.png"));
    }
    main.closeWithoutAsking();
    return 0;
}
