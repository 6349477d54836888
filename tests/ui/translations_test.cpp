// Qt's own dialogs speak the program's language: message-box buttons, the folder picker Qt draws where
// the desktop has none, the menu of a text box, and the questions the windows ask.
#include "ui/translations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "support/fixtures.h"
#include "ui/dialogs.h"

namespace {
class QtTranslationsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(ui::loadQtTranslations(*qApp)) << "qtbase_zh_CN.qm missing: install qt6-translations-l10n";
        Dialogs::clearAnswers();
    }
    void TearDown() override { Dialogs::clearAnswers(); }
};

// What the next message box showed: its buttons' texts and its default button's.
struct Seen {
    QStringList buttons;
    QString byDefault;
};

// Waits for the next message box to show, notes its buttons, then clicks the one captioned click.
std::shared_ptr<Seen> answerNextBox(const QString& click) {
    auto seen = std::make_shared<Seen>();
    QTimer::singleShot(0, [seen, click] {
        QMessageBox* box = nullptr;
        fx::eventually([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
            return box != nullptr;
        });
        if (!box) return;
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            seen->buttons << b->text();
            if (b->text() == click) chosen = b;
        }
        if (box->defaultButton()) seen->byDefault = box->defaultButton()->text();
        (chosen ? chosen : box->buttons().value(0))->click();
    });
    return seen;
}
}  // namespace

TEST_F(QtTranslationsTest, MessageBoxButtonsPickerAndMenusAreChinese) {
    const struct {
        QMessageBox::StandardButton button;
        QString text;
    } buttons[] = {{QMessageBox::Ok, QStringLiteral("确定")},
                   {QMessageBox::Cancel, QStringLiteral("取消")},
                   {QMessageBox::Yes, QStringLiteral("是(&Y)")},
                   {QMessageBox::No, QStringLiteral("否(&N)")}};
    QMessageBox box(QMessageBox::Question, QStringLiteral("题"), QStringLiteral("问"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    for (const auto& b : buttons) EXPECT_EQ(box.button(b.button)->text(), b.text);

    // The folder picker Qt draws itself (a desktop without a file dialog of its own gets this one).
    QFileDialog picker;
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly);
    auto* lookIn = picker.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_EQ(lookIn->text(), QStringLiteral("查找范围："));
    auto* box2 = picker.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(box2, nullptr);
    QStringList pickerButtons;
    for (QAbstractButton* b : box2->buttons()) pickerButtons << b->text();
    EXPECT_TRUE(pickerButtons.contains(QStringLiteral("选择(&C)"))) << pickerButtons.join(' ').toStdString();
    EXPECT_TRUE(pickerButtons.contains(QStringLiteral("取消"))) << pickerButtons.join(' ').toStdString();

    // The right-click menu of every text box.
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList actions;
    for (QAction* a : menu->actions()) actions << a->text().section(u'\t', 0, 0);
    for (const char* expected : {"复制(&C)", "粘贴(&P)", "全选"})
        EXPECT_TRUE(actions.contains(QString::fromUtf8(expected))) << expected << ": " << actions.join(' ').toStdString();
}

// The boxes the windows show, as a person sees them.
TEST_F(QtTranslationsTest, TheWindowsQuestionsShowTheirAnswersInChinese) {
    // A job's question (download, upgrade, undo) is a yes/no question.
    bool answered = false, yes = false;
    QWidget owner;
    const auto asked = answerNextBox(QStringLiteral("是(&Y)"));
    Dialogs::askYesNo(&owner, QStringLiteral("撤销操作"), QStringLiteral("撤销这次处理的 3 个步骤？"), [&](bool ok) {
        answered = true;
        yes = ok;
    });
    ASSERT_TRUE(fx::eventually([&] { return answered; }));
    EXPECT_EQ(asked->buttons, (QStringList{QStringLiteral("是(&Y)"), QStringLiteral("否(&N)")}));
    EXPECT_TRUE(yes);

    // The quit question: its own words; Enter keeps the jobs running.
    const auto quit = answerNextBox(QStringLiteral("取消"));
    EXPECT_FALSE(Dialogs::confirm(nullptr, QStringLiteral("退出程序"), QStringLiteral("下面的任务还在运行"),
                                  QStringLiteral("停止并退出"), QStringLiteral("取消")));
    EXPECT_EQ(quit->buttons, (QStringList{QStringLiteral("停止并退出"), QStringLiteral("取消")}));
    EXPECT_EQ(quit->byDefault, QStringLiteral("取消"));
    answerNextBox(QStringLiteral("停止并退出"));
    EXPECT_TRUE(Dialogs::confirm(nullptr, QStringLiteral("退出程序"), QStringLiteral("下面的任务还在运行"),
                                 QStringLiteral("停止并退出"), QStringLiteral("取消")));

    // A notice has its one button.
    const auto notice = answerNextBox(QStringLiteral("确定"));
    Dialogs::information(nullptr, QStringLiteral("提示"), QStringLiteral("请先设置要处理的素材目录"));
    EXPECT_EQ(notice->buttons, QStringList{QStringLiteral("确定")});
}

// Which translation the dialogs get for the system's locale, given the catalogs a folder holds.
TEST(DialogLocale, ChineseAlwaysAndTraditionalWhereTheSystemAsksForIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    fx::writeFile(folder.path() + QStringLiteral("/qtbase_zh_CN.qm"));
    fx::writeFile(folder.path() + QStringLiteral("/qtbase_zh_TW.qm"));
    QTemporaryDir simplifiedOnly;
    fx::writeFile(simplifiedOnly.path() + QStringLiteral("/qtbase_zh_CN.qm"));
    const struct {
        const char* system;
        const QTemporaryDir* catalogs;
        const char* expected;
    } cases[] = {
        {"en_US", &folder, "zh_CN"},           // a Chinese program on an English desktop
        {"de_DE", &folder, "zh_CN"},
        {"C", &folder, "zh_CN"},
        {"zh_CN", &folder, "zh_CN"},
        {"zh_SG", &folder, "zh_CN"},           // Simplified elsewhere: the program's own
        {"zh_TW", &folder, "zh_TW"},           // Traditional where Qt has it
        {"zh_HK", &folder, "zh_TW"},           // Traditional without a catalog of its own
        {"zh_TW", &simplifiedOnly, "zh_CN"},   // no Traditional catalog at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::dialogLocale(QLocale(QString::fromLatin1(c.system)), c.catalogs->path()).name(),
                  QString::fromLatin1(c.expected))
            << c.system;
}
