// Every tooltip a page declares beside its control reaches that control's widget in its window, and
// the values whose meaning a caption cannot carry (counts, percents, seconds, ratios, line lists) have one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/jobs.h"
#include "app/main_controls.h"
#include "images/covers.h"
#include "images/imageloop.h"
#include "images/watermark.h"
#include "materials/name_tools.h"
#include "materials/sorting.h"
#include "rename/rename.h"
#include "shell/serviceconfig.h"
#include "shell/windows.h"
#include "support/fixtures.h"
#include "support/keyring.h"
#include "titles/title_library.h"
#include "toolbox/toolbox.h"
#include "ui/mainwindow.h"
#include "ui/quickwindow_fixture.h"
#include "ui/servicesdialog.h"
#include "video/video_tools.h"

namespace {
struct Declared {
    QString control;
    QString tip;
};

// The tooltips of a page's layout, with the boxes laid into a caption (they share its words).
void collect(const Layout& l, QList<Declared>& out) {
    if (l.kind == Layout::Kind::Control && !l.toolTip.isEmpty()) {
        out << Declared{l.name, l.toolTip};
        if (!l.embedded.isEmpty()) out << Declared{l.embedded, l.toolTip};
    }
    for (const Layout& c : l.children) collect(c, out);
}

QList<Declared> declared(const QString& window) {
    QList<Declared> out;
    for (const ToolModule* tool : windowTools(window)) collect(tool->page, out);
    return out;
}

void expectEveryTipOnItsWidget(QWidget& window, const QString& windowName) {
    const QList<Declared> tips = declared(windowName);
    EXPECT_FALSE(tips.isEmpty()) << windowName.toStdString();
    for (const Declared& d : tips) {
        auto* widget = window.findChild<QWidget*>(d.control);
        ASSERT_NE(widget, nullptr) << d.control.toStdString();
        EXPECT_EQ(widget->toolTip(), d.tip) << d.control.toStdString();
    }
}

class ToolTipsTest : public QuickWindowFixture {};
}  // namespace

TEST_F(ToolTipsTest, EveryDeclaredTipReachesItsWidgetInBothWindows) {
    auto quick = open();
    expectEveryTipOnItsWidget(*quick, windows::kQuick);

    RunLog runLog;
    MainWindow main(app, runLog, std::make_unique<Form>(mainWindowControls()), jobRegistry());
    main.setSecretStore(std::make_unique<fx::NoKeyring>());
    expectEveryTipOnItsWidget(main, windows::kMain);
}

// The boxes a new user asks about: each says what its value does, in its unit.
TEST_F(ToolTipsTest, CountsPercentsSecondsRatiosAndListsSayWhatTheyMean) {
    const struct {
        QString control;
        const char* saysUnit;  // a word of the unit or the rule the tip must name
    } needed[] = {
        {sorting::kSplitCountBox, "个"},                    // split: files per folder
        {watermark::kBottomPercent, "百分比"},       // crop percent
        {watermark::kTopPercent, "百分比"},
        {video::kLowSecondBox, "秒"},                // screenshot seconds
        {video::kHighSecondBox, "秒"},
        {titles::kLibraryBox, "一行一个"},   // the title library
        {titles::kListedBox, "一行"},
        {titles::kCountBox, "个"},
        {nametools::kFolderBox, "拖"},             // a folder box says it takes a drop
    };
    auto quick = open();
    for (const auto& n : needed) {
        auto* widget = quick->findChild<QWidget*>(n.control);
        ASSERT_NE(widget, nullptr) << n.control;
        EXPECT_TRUE(widget->toolTip().contains(QString::fromUtf8(n.saysUnit)))
            << n.control << ": " << widget->toolTip().toStdString();
    }

    RunLog runLog;
    MainWindow main(app, runLog, std::make_unique<Form>(mainWindowControls()), jobRegistry());
    main.setSecretStore(std::make_unique<fx::NoKeyring>());
    const struct {
        QString control;
        const char* says;
    } onMain[] = {
        {covers::kIntervalBox, "秒"},  // covers: seconds between requests
        {imageloop::kIntervalBox, "秒"},   // image loop
        {covers::kRatio34, "宽 3 比高 4"},
        {covers::kRatio43, "宽 4 比高 3"},
        {titleRename::kLimitBox, "字"},
    };
    for (const auto& n : onMain) {
        auto* widget = main.findChild<QWidget*>(n.control);
        ASSERT_NE(widget, nullptr) << n.control;
        EXPECT_TRUE(widget->toolTip().contains(QString::fromUtf8(n.says)))
            << n.control << ": " << widget->toolTip().toStdString();
    }
}

// 服务设置: a number's field says its unit, range and default, and which variable wins over it.
TEST_F(ToolTipsTest, ServiceSettingsSayTheirRangeDefaultAndVariable) {
    ServiceConfig services;
    fx::NoKeyring keyring;
    ServicesDialog dialog(services, keyring);
    const struct {
        const char* field;
        QStringList says;
    } cases[] = {
        {"ai_parallel", {QStringLiteral("1–8 的整数"), QStringLiteral("留空为 4"), QStringLiteral("ZELVOR_AI_PARALLEL")}},
        {"image_parallel", {QStringLiteral("1–8 的整数"), QStringLiteral("留空为 2")}},
        {"ai_retries", {QStringLiteral("0–10 的整数"), QStringLiteral("取最近的边界")}},
        {"journal_days", {QStringLiteral("不小于 1 的整数"), QStringLiteral("留空为 30")}},
        {"max_text_mb", {QStringLiteral("单位 MB"), QStringLiteral("留空为 4")}},
        {"relay_url", {QStringLiteral("ZELVOR_RELAY_URL")}},
    };
    for (const auto& c : cases) {
        auto* field = dialog.findChild<QWidget*>(QString::fromUtf8(c.field));
        ASSERT_NE(field, nullptr) << c.field;
        for (const QString& words : c.says)
            EXPECT_TRUE(field->toolTip().contains(words)) << c.field << ": " << field->toolTip().toStdString();
    }
}
