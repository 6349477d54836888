// Saves pictures of the main window, 服务设置, every page of the quick tools window, the preview of
// two of its tools, the bars of a running and a stopped job and the standard dialogs (a job's question,
// the quit question, the folder picker), each as the whole screen shows it, for a person to look at. Run it under a virtual screen through
// scripts/window-shots. Not a test: nothing is asserted.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "app/quick_controls.h"
#include "materials/name_tools.h"
#include "materials/sorting.h"
#include "shell/appcontext.h"
#include "shell/job.h"
#include "shell/jobprogress.h"
#include "shell/runlog.h"
#include "shell/windows.h"
#include "ui/mainwindow.h"
#include "ui/previewdialog.h"
#include "ui/quickwindow.h"
#include "ui/secretstore.h"
#include "ui/servicesdialog.h"
#include "ui/translations.h"
#include "video/video_tools.h"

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

int pageIndexOf(QTabWidget* tabs, QWidget* w) {
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(w)) return i;
    return 0;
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
    // The preview of two tools over a folder of material: renames with the files left and why, and
    // moves into numbered folders the run makes.
    {
        const QString material = tmp.path() + QStringLiteral("/素材/改名");
        QDir().mkpath(material);
        for (int i = 1; i <= 40; ++i) {
            QFile f(material + QStringLiteral("/%1.汽车评测第%2集（高清）.mp4").arg(i).arg(i));
            f.open(QIODevice::WriteOnly);
        }
        for (const char* name : {"汽车评测第3集（高清）.mp4", "7..mp4", "103.风景.mp4", "风景.mp4"}) {
            QFile f(material + QLatin1Char('/') + QString::fromUtf8(name));
            f.open(QIODevice::WriteOnly);
        }
        QDir().mkpath(tmp.path() + QStringLiteral("/素材/分组"));
        const struct {
            const char* name;
            QList<std::pair<QString, QString>> values;
            QString button;
        } shots[] = {
            {"preview-strip-leading", {{nametools::kFolderBox, material}}, nametools::kLeadingPreviewButton},
            {"preview-split",
             {{sorting::kSplitMaterialBox, material},
              {sorting::kSplitParentBox, tmp.path() + QStringLiteral("/素材/分组")},
              {sorting::kSplitCountBox, QStringLiteral("8")}},
             sorting::kSplitPreviewButton},
        };
        for (const auto& shot : shots) {
            for (const auto& [box, value] : shot.values) quick->form().setText(box, value);
            if (shot.button == sorting::kSplitPreviewButton) quick->form().setChecked(sorting::kSplitCreateRadio, true);
            auto* button = quick->findChild<QPushButton*>(shot.button);
            tabs->setCurrentIndex(pageIndexOf(tabs, button));
            settle(200);
            button->click();
            PreviewDialog* dialog = nullptr;
            for (int i = 0; i < 300 && !(dialog && dialog->preview()); ++i) {
                settle(10);
                dialog = quick->findChild<PreviewDialog*>();
            }
            if (!dialog) continue;
            settle(300);
            shoot(dialog, out + QStringLiteral("/%1.png").arg(QString::fromUtf8(shot.name)));
            dialog->close();
            settle(100);
        }
    }
    // The bars of the editing page as a run writes them: the transcode at its thirteenth of thirty files
    // with the time left, the screenshots stopped after eight of twenty-four. The clock is made up.
    {
        StopToken running, stopped;
        qint64 now = 0;
        const JobProgress::Clock clock = [&] { return now; };
        JobContext transcodeRun{quick->form(), log, running, app, video::kTranscodeButton};
        JobProgress transcode(transcodeRun, video::kTranscodeBar, 30, clock);
        quick->form().setText(video::kTranscodeStatus,
                              QStringLiteral("开始第13个，共30个，当前处理：/home/用户/素材/视频/汽车评测第13集（高清）.mp4  请耐心等待"));
        {
            JobContext screenshotRun{quick->form(), log, stopped, app, video::kScreenshotButton};
            JobProgress screenshots(screenshotRun, video::kScreenshotBar, 24, clock);
            now = 20000;
            screenshots.at(8);
            stopped.requestStop();
        }
        transcode.at(12, 0.98);
        auto* bar = quick->findChild<QProgressBar*>(video::kTranscodeBar);
        if (bar) tabs->setCurrentIndex(pageIndexOf(tabs, bar));
        settle(500);
        shoot(quick, out + QStringLiteral("/progress-editing.png"));
        running.requestStop();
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
