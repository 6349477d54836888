#include "shell/statefile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "shell/form.h"
#include "support/fixtures.h"
#include "support/gtest_qt.h"

namespace {
using K = ControlKind;

ControlTable table() {
    return {
        {QStringLiteral("编辑框_目录"), K::Edit, QStringLiteral("默认")},
        {QStringLiteral("编辑框_多行"), K::MultiEdit, QStringLiteral("一\n二")},
        {QStringLiteral("编辑框_密码"), K::Edit, {}},
        {QStringLiteral("选择框_开关"), K::Check, QStringLiteral("开关"), true},
        {QStringLiteral("单选框_甲"), K::Radio, QStringLiteral("甲"), true, {}, QStringLiteral("g")},
        {QStringLiteral("单选框_乙"), K::Radio, QStringLiteral("乙"), false, {}, QStringLiteral("g")},
        {QStringLiteral("单选框_丙"), K::Radio, QStringLiteral("丙"), false, {}, QStringLiteral("g")},
        {QStringLiteral("按钮_开始"), K::Button, QStringLiteral("开始")},
    };
}
const QStringList kSkip{QStringLiteral("编辑框_密码")};

QString checkedRadio(const Form& f) {
    QStringList on;
    for (const char* n : {"单选框_甲", "单选框_乙", "单选框_丙"})
        if (f.checked(QString::fromUtf8(n))) on << QString::fromUtf8(n);
    return on.join(QLatin1Char('|'));
}

class StateFile : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString path() const { return tmp.path() + QStringLiteral("/state.ini"); }
    QTemporaryDir tmp;
};
}  // namespace

TEST_F(StateFile, PathIsTheConfigFolderElseTheRunFoldersDataFolder) {
    EXPECT_EQ(statefile::filePath(QStringLiteral("/home/u/.config"), QStringLiteral("/opt/z")),
              QStringLiteral("/home/u/.config/morvane_bianjie.ini"));
    const QString run = tmp.path() + QStringLiteral("/运行目录");
    EXPECT_EQ(statefile::filePath({}, run), run + QStringLiteral("/data/pz.json"));
    EXPECT_TRUE(QDir(run + QStringLiteral("/data")).exists());
    EXPECT_TRUE(statefile::filePath({}, {}).isEmpty());
}

TEST_F(StateFile, RoundTripKeepsValuesWithWindowsLineBreaksAndLeavesSkippedOut) {
    Form a(table());
    a.setText(QStringLiteral("编辑框_目录"), QStringLiteral("/素材/\"引号\""));
    a.setText(QStringLiteral("编辑框_多行"), QStringLiteral("第一行\n第二行\n"));
    a.setText(QStringLiteral("编辑框_密码"), QStringLiteral("secret-1"));
    a.setChecked(QStringLiteral("选择框_开关"), false);
    a.setChecked(QStringLiteral("单选框_丙"), true);
    ASSERT_TRUE(statefile::save(a, path(), kSkip));

    const QByteArray bytes = fx::readFile(path());
    EXPECT_FALSE(bytes.contains("secret-1"));
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(o.value(QStringLiteral("编辑框_多行")).toString(), QStringLiteral("第一行\r\n第二行\r\n"));
    EXPECT_FALSE(o.contains(QStringLiteral("编辑框_密码")));
    EXPECT_FALSE(o.contains(QStringLiteral("按钮_开始")));
    EXPECT_TRUE(o.value(QStringLiteral("单选框_丙")).isBool());

    Form b(table());
    EXPECT_EQ(statefile::restore(b, path(), kSkip), statefile::Restored::Done);
    EXPECT_EQ(b.text(QStringLiteral("编辑框_目录")), QStringLiteral("/素材/\"引号\""));
    EXPECT_EQ(b.text(QStringLiteral("编辑框_多行")), QStringLiteral("第一行\n第二行\n"));
    EXPECT_FALSE(b.checked(QStringLiteral("选择框_开关")));
    EXPECT_EQ(checkedRadio(b), QStringLiteral("单选框_丙"));
    EXPECT_TRUE(b.text(QStringLiteral("编辑框_密码")).isEmpty());
}

TEST_F(StateFile, RadioGroupsEndWithExactlyOneCheckedAndMissingMembersKeepTheirValue) {
    struct Case {
        const char* json;
        QString radio;
    };
    const Case cases[] = {
        {R"({"单选框_甲": false, "单选框_乙": true, "单选框_丙": false})", QStringLiteral("单选框_乙")},
        {R"({"单选框_丙": true, "单选框_甲": true})", QStringLiteral("单选框_丙")},  // the later in table order
        {R"({"单选框_甲": false, "单选框_乙": false, "单选框_丙": false})", QStringLiteral("单选框_乙")},
        {R"({})", QStringLiteral("单选框_乙")},
    };
    for (const Case& c : cases) {
        fx::writeFile(path(), c.json);
        Form f(table());
        f.setChecked(QStringLiteral("单选框_乙"), true);  // the value before restoring
        EXPECT_EQ(statefile::restore(f, path(), kSkip), statefile::Restored::Done) << c.json;
        EXPECT_EQ(checkedRadio(f), c.radio) << c.json;
        EXPECT_EQ(f.text(QStringLiteral("编辑框_目录")), QStringLiteral("默认")) << c.json;
        EXPECT_TRUE(f.checked(QStringLiteral("选择框_开关"))) << c.json;
    }
}

TEST_F(StateFile, AnUnusableFileIsRefusedAsAWholeWithAReason) {
    const QByteArray big = "{\"编辑框_目录\": \"" + QByteArray(statefile::kMaxBytes, 'x') + "\"}";
    const QByteArray cases[] = {
        "not json at all",
        "[1, 2]",
        R"({"编辑框_目录": "新的", "选择框_开关": "假"})",
        R"({"编辑框_目录": 5})",
        R"({"编辑框_目录": "新的", "单选框_乙": 1})",
        R"({"编辑框_目录": "新的", "编辑框_多)",
        big,
    };
    for (const QByteArray& bytes : cases) {
        fx::writeFile(path(), bytes);
        Form f(table());
        QString reason;
        EXPECT_EQ(statefile::restore(f, path(), kSkip, &reason), statefile::Restored::Refused) << bytes.left(60).data();
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(f.text(QStringLiteral("编辑框_目录")), QStringLiteral("默认"));
        EXPECT_EQ(checkedRadio(f), QStringLiteral("单选框_甲"));
        EXPECT_EQ(fx::readFile(path()), bytes);  // left for the next save to replace
    }
    // A skipped or unknown member of any type is no reason to refuse.
    fx::writeFile(path(), R"({"编辑框_密码": 7, "编辑框_旧版本": [1], "编辑框_目录": "新的"})");
    Form f(table());
    EXPECT_EQ(statefile::restore(f, path(), kSkip), statefile::Restored::Done);
    EXPECT_EQ(f.text(QStringLiteral("编辑框_目录")), QStringLiteral("新的"));
}

TEST_F(StateFile, MissingFileAndUnwritablePlace) {
    Form f(table());
    EXPECT_EQ(statefile::restore(f, path(), kSkip), statefile::Restored::Missing);
    fx::writeFile(tmp.path() + QStringLiteral("/blocker"), "a file where a folder belongs");
    EXPECT_FALSE(statefile::save(f, tmp.path() + QStringLiteral("/blocker/state.ini"), kSkip));
    EXPECT_FALSE(statefile::save(f, {}, kSkip));
}
