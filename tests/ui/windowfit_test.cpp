// Every window and the preview dialog open whole on a 1366x768 laptop screen (run at QT_SCALE_FACTOR 1
// and 1.25), each of its controls inside the window or reachable through a scroll area, and each window
// comes back where it was, on a screen that is there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "app/quick_controls.h"
#include "shell/appcontext.h"
#include "shell/runlog.h"
#include "shell/serviceconfig.h"
#include "shell/settings.h"
#include "shell/windows.h"
#include "support/fixtures.h"
#include "support/keyring.h"
#include "ui/mainwindow.h"
#include "ui/previewdialog.h"
#include "ui/quickwindow.h"
#include "ui/servicesdialog.h"
#include "ui/windowplace.h"

namespace {
void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

QRect available() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Selects every tab on the way from the window down to w, innermost last.
void bringForward(QWidget* w) {
    QList<QPair<QTabWidget*, QWidget*>> chain;
    for (QWidget* child = w; child && !child->isWindow(); child = child->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(child->parentWidget() ? child->parentWidget()->parentWidget() : nullptr))
            if (tabs->indexOf(child) >= 0) chain.prepend({tabs, child});
    for (const auto& [tabs, page] : chain) tabs->setCurrentWidget(page);
}

// What is wrong with where w is shown: empty when all of it can be seen in its window, or, inside
// scroll areas, once they have scrolled to it (a widget larger than the area shows its top left).
std::string fault(QWidget* w) {
    QWidget* window = w->window();
    QList<QScrollArea*> areas;
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) areas << area;
    // As ensureWidgetVisible does, for the whole widget: an edit box would only bring its text cursor.
    // Twice: a page whose labels wrap to the width left by a scroll bar that just appeared moves
    // its widgets after the first scroll.
    for (int pass = 0; pass < 2; ++pass) {
        settle();
        for (QScrollArea* area : areas) {
            const QRect r(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
            if (r.width() > area->viewport()->width() || r.height() > area->viewport()->height()) {
                // Larger than the view: its top left corner in view.
                area->horizontalScrollBar()->setValue(r.x());
                area->verticalScrollBar()->setValue(r.y());
            } else {
                area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 1);
            }
        }
    }
    settle();
    const QRect whole(w->mapTo(window, QPoint(0, 0)), w->size());
    QRect seen = whole;
    bool larger = false;  // than a scroll area's view
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        seen &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
        if (auto* area = qobject_cast<QScrollArea*>(p))
            larger |= w->width() > area->viewport()->width() || w->height() > area->viewport()->height();
        if (p == window) break;
    }
    const auto rect = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    if (seen.isEmpty() || (!larger && seen != whole) || (larger && seen.topLeft() != whole.topLeft()))
        return "shown " + rect(seen) + " of " + rect(whole);
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPushButton*>(w))
        if (w->height() < w->minimumSizeHint().height())
            return "squeezed to " + std::to_string(w->height()) + " px, needs " +
                   std::to_string(w->minimumSizeHint().height());
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        // Its caption with room of about half a character either side.
        const QFontMetrics fm = button->fontMetrics();
        const int needs = fm.horizontalAdvance(button->text()) + fm.height();
        if (button->width() < needs)
            return "caption cramped: " + std::to_string(button->width()) + " px, needs " + std::to_string(needs);
    }
    return {};
}

// Every named control that is meant to be seen, with its page brought forward.
void expectAllReachable(QWidget* window, const QStringList& names) {
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(available().contains(frame))
        << window->objectName().toStdString() << " frame " << frame.x() << "," << frame.y() << " " << frame.width()
        << "x" << frame.height() << " screen " << available().width() << "x" << available().height();
    int checked = 0;
    for (const QString& name : names) {
        auto* w = window->findChild<QWidget*>(name);
        if (!w) continue;  // a value without a widget (the window's own log box text)
        bringForward(w);
        settle();
        if (!w->isVisibleTo(window)) continue;  // hidden until it has something to say
        ++checked;
        EXPECT_EQ(fault(w), "") << window->objectName().toStdString() << ": " << name.toStdString();
    }
    EXPECT_GT(checked, 0);
}

QStringList namesOf(const ControlTable& table) {
    QStringList names;
    for (const ControlSpec& spec : table) names << spec.name;
    return names;
}

struct Program {
    QTemporaryDir dir;
    AppContext app;
    RunLog log;
    Program() {
        fx::clearServiceEnv();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
        app.runDir = dir.path() + "/run";
        app.dataRoot = dir.path() + "/root";
    }
    // The program's start: settings read before the window shows.
    std::unique_ptr<MainWindow> open() {
        auto w = std::make_unique<MainWindow>(app, log, std::make_unique<Form>(mainWindowControls()), jobRegistry());
        w->setSecretStore(std::make_unique<fx::NoKeyring>());
        w->setQuickWindowForms([] { return std::make_unique<Form>(quickWindowControls()); });
        w->ensureSettingsLoaded();
        w->show();
        settle();
        return w;
    }
    QString settingsFile() const { return app.dataPath("data/" + app.shortId + ".ini"); }
};

ServicesDialog* openDialog(MainWindow& w) {
    w.openServicesDialog();
    settle();
    auto* dialog = w.findChild<ServicesDialog*>();
    EXPECT_TRUE(dialog);
    return dialog;
}
}  // namespace

TEST(WindowFit, EveryWindowOpensWholeWithEveryControlReachable) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(),
              (QSizeF(1366, 768) / qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble()).toSize());
    Program p;
    auto main = p.open();
    expectAllReachable(main.get(), namesOf(mainWindowControls()));

    main->findChild<QPushButton*>(windows::mainWindow::kQuickToolsButton)->click();
    settle();
    QuickWindow* quick = main->quickWindow();
    ASSERT_TRUE(quick);
    expectAllReachable(quick, namesOf(quickWindowControls()));

    // A tool's preview over its window, with long paths, statuses and planning's lines.
    auto listed = std::make_shared<StepsPreview>();
    listed->ready = true;
    listed->folders = {QStringLiteral("/home/用户/素材/2026-03 批量下载的视频")};
    for (int i = 0; i < 300; ++i)
        listed->rows << PreviewRow{QStringLiteral("改名"),
                                   listed->folders[0] + QStringLiteral("/%1.汽车评测第%1集（高清）.mp4").arg(i),
                                   listed->folders[0] + QStringLiteral("/汽车评测第%1集（高清）.mp4").arg(i),
                                   i % 7 ? QString() : QStringLiteral("名称已被占用")};
    listed->lines = {QStringLiteral("开始处理：") + listed->folders[0], QStringLiteral("待处理素材：300")};
    listed->run = [](JobContext&) {};
    auto* preview = new PreviewDialog(QStringLiteral("文件改名：批量处理标题名前的数字（支持所有文件格式）"), quick);
    preview->showPreview(listed);
    preview->show();
    settle();
    expectAllReachable(preview, {PreviewDialog::kCounts, PreviewDialog::kFolders, PreviewDialog::kList,
                                 PreviewDialog::kSkippedOnly, PreviewDialog::kNotes, PreviewDialog::kReplanButton,
                                 PreviewDialog::kRunButton, PreviewDialog::kCloseButton});
    preview->close();
    quick->close();
    settle();

    ServicesDialog* dialog = openDialog(*main);
    ASSERT_TRUE(dialog);
    QStringList fields;
    for (const settings::Setting& s : settings::serviceSettings()) fields << settings::name(s.key);
    for (const QString& service : {QStringLiteral("文本服务"), QStringLiteral("生图服务")})
        fields << "按钮_测试" + service << "标签_测试" + service;
    fields << "标签_钥匙串说明";
    expectAllReachable(dialog, fields);
    dialog->reject();
}

// A shrunk main window keeps its log bar and buttons whole; its pages scroll instead.
TEST(WindowFit, ShrunkMainWindowKeepsItsLogBar) {
    Program p;
    auto main = p.open();
    main->resize(main->minimumSizeHint());
    settle();
    expectAllReachable(main.get(), {RunLog::kBoxName, windows::mainWindow::kQuickToolsButton,
                                    windows::mainWindow::kOpenDataButton, windows::mainWindow::kUpdateButton,
                                    windows::mainWindow::kServicesButton, windows::mainWindow::kSaveButton});
}

TEST(WindowFit, PlaceIsClampedToTheScreen) {
    const QRect screen(0, 0, 1366, 728);
    const QMargins frame(4, 30, 4, 4);
    struct Case {
        const char* what;
        QRect place;
        QSize minimum;
        QRect expected;
    };
    const Case cases[] = {
        {"fits: unchanged", {100, 50, 800, 600}, {}, {100, 50, 800, 600}},
        {"too large: shrunk to the screen less its frame", {0, 0, 1600, 900}, {}, {0, 0, 1358, 694}},
        {"past the right and bottom edges: moved back", {1000, 500, 800, 600}, {}, {558, 94, 800, 600}},
        {"left of and above the screen: moved in", {-300, -40, 800, 600}, {}, {0, 0, 800, 600}},
        {"on a monitor that is gone: brought over", {3000, 2000, 800, 600}, {}, {558, 94, 800, 600}},
        {"never below the window's minimum", {0, 0, 1600, 900}, {1400, 100}, {0, 0, 1400, 694}},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::fitPlace(c.place, frame, screen, c.minimum), c.expected) << c.what;

    QRect parsed;
    EXPECT_TRUE(ui::parsePlace(" 10, -20,300 ,200", &parsed));
    EXPECT_EQ(parsed, QRect(10, -20, 300, 200));
    for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "a,2,3,4", "1,2,0,4", "1,2,3,-4"})
        EXPECT_FALSE(ui::parsePlace(bad, &parsed)) << bad;
}

// A settings file edited by hand or damaged holds places at the int limits: each is read clamped, and
// the window lands whole on the screen without the placement arithmetic wrapping (the sanitizer
// build fails on any overflow).
TEST(WindowFit, HostilePlacesLandWholeOnTheScreen) {
    const int m = ui::kMaxPlace;
    struct Case {
        const char* text;
        QRect read;
    };
    const Case cases[] = {
        {"2147483647,2147483647,2147483647,2147483647", {m, m, m, m}},
        {"-2147483648,-2147483648,1,1", {-m, -m, 1, 1}},
        {"2147483647,0,100,100", {m, 0, 100, 100}},
        {"0,2147483647,100,100", {0, m, 100, 100}},
        {"-2147483648,0,2147483647,100", {-m, 0, m, 100}},
        {"16777215,16777215,16777215,16777215", {m, m, m, m}},
        {"-16777216,5,2147483646,2147483646", {-m, 5, m, m}},
        {"1,1,2147483647,1", {1, 1, m, 1}},
    };
    const QRect screen = available();
    const QMargins frame(4, 30, 4, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QRect read;
        ASSERT_TRUE(ui::parsePlace(QString::fromLatin1(c.text), &read));
        EXPECT_EQ(read, c.read);
        const QRect fit = ui::fitPlace(read, frame, screen, {200, 100});
        // The place's origin is the frame's; the frame reaches past the inner size.
        const QRect outer(fit.topLeft(), fit.size().grownBy(frame));
        EXPECT_TRUE(screen.contains(outer)) << fit.x() << "," << fit.y() << " " << fit.width() << "x" << fit.height();
        EXPECT_EQ(fit.size(), QSize(std::clamp(read.width(), 200, screen.width() - 8),
                                    std::clamp(read.height(), 100, screen.height() - 34)));

        QWidget window;
        ui::placeWindow(&window, QString::fromLatin1(c.text), {});
        EXPECT_TRUE(screen.contains(QRect(window.pos(), window.size())))
            << window.x() << "," << window.y() << " " << window.width() << "x" << window.height();
    }
    // Numbers that are no int are no place at all.
    QRect read;
    for (const char* bad : {"2147483648,0,100,100", "0,0,99999999999,100", "0,0,100,-2147483648"})
        EXPECT_FALSE(ui::parsePlace(QString::fromLatin1(bad), &read)) << bad;
}

TEST(WindowFit, WindowsComeBackWhereTheyWere) {
    Program p;
    const QRect avail = available();
    const QRect mainPlace(avail.x() + 40, avail.y() + 30, 900, 500);
    const QRect quickPlace(avail.x() + 60, avail.y() + 20, 850, 520);
    const QRect dialogPlace(avail.x() + 80, avail.y() + 10, 600, 480);
    const auto placeOf = [](QWidget* w) { return QRect(w->pos(), w->size()); };
    {
        auto main = p.open();
        main->move(mainPlace.topLeft());
        main->resize(mainPlace.size());
        main->findChild<QPushButton*>(windows::mainWindow::kQuickToolsButton)->click();
        settle();
        QuickWindow* quick = main->quickWindow();
        ASSERT_TRUE(quick);
        quick->move(quickPlace.topLeft());
        quick->resize(quickPlace.size());
        settle();
        quick->close();
        settle();
        ServicesDialog* dialog = openDialog(*main);
        ASSERT_TRUE(dialog);
        dialog->move(dialogPlace.topLeft());
        dialog->resize(dialogPlace.size());
        settle();
        dialog->reject();
        settle();
        // Within the run, a reopened window comes back where it was closed.
        main->findChild<QPushButton*>(windows::mainWindow::kQuickToolsButton)->click();
        settle();
        EXPECT_EQ(placeOf(main->quickWindow()), quickPlace);
        main->close();
        settle();
    }
    IniFile ini;
    ASSERT_TRUE(ini.load(p.settingsFile()));
    QRect stored;
    ASSERT_TRUE(ui::parsePlace(ini.value(settings::kWindowSection, "主窗口"), &stored));
    EXPECT_EQ(stored, mainPlace);
    {
        // The next run opens each window where it was.
        auto main = p.open();
        EXPECT_EQ(placeOf(main.get()), mainPlace);
        main->findChild<QPushButton*>(windows::mainWindow::kQuickToolsButton)->click();
        settle();
        ASSERT_TRUE(main->quickWindow());
        EXPECT_EQ(placeOf(main->quickWindow()), quickPlace);
        ServicesDialog* dialog = openDialog(*main);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(placeOf(dialog), dialogPlace);
        dialog->reject();
        main->close();
        settle();
    }
    // Saved on a monitor that is gone, and larger than this screen: each lands whole on the primary one.
    ASSERT_TRUE(ini.load(p.settingsFile()));
    for (const char* name : {"主窗口", "便捷工具窗口", "服务设置"})
        ini.setValue(settings::kWindowSection, name, "5000,3000,2400,1600");
    ASSERT_TRUE(ini.save(p.settingsFile()));
    auto main = p.open();
    EXPECT_TRUE(avail.contains(main->frameGeometry()));
    main->findChild<QPushButton*>(windows::mainWindow::kQuickToolsButton)->click();
    settle();
    ASSERT_TRUE(main->quickWindow());
    EXPECT_TRUE(avail.contains(main->quickWindow()->frameGeometry()));
    ServicesDialog* dialog = openDialog(*main);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(avail.contains(dialog->frameGeometry()));
    dialog->reject();
}

int main(int argc, char** argv) {
    // A 1366x768 laptop screen: the offscreen platform's own is 800x600 unless told otherwise.
    QTemporaryDir dir;
    const QString config = dir.path() + "/screen.json";
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
        return 1;
    file.close();
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    Form::setUnknownNameHandler(
        [](const QString& name) { ADD_FAILURE() << "no control named " << name.toStdString() << " in this window"; });
    return RUN_ALL_TESTS();
}
