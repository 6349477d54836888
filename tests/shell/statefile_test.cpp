/*
 * Checks how the state of a form's controls is saved to a JSON file and brought back. The
 * round-trip tests fill one Form built from a shared control table, save it below a temporary
 * folder and restore the file into a second, fresh Form, so that a changed value can have come
 * from the file alone. The table's defaults are the sign of an untouched control. Other tests
 * write the file by hand to reach partial, broken or oversized content, and the last one holds the
 * direct reader to what QJsonDocument makes of the same bytes.
 */
#include "shell/statefile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "shell/form.h"
#include "support/fixtures.h"
#include "support/gtest_qt.h"

namespace {
using K = ControlKind;

// The defaults matter to the tests: the check box starts on and the first radio is checked, so an
// untouched control can be told from a restored one. The three radios share the group "g", and
// their order here decides which one wins when a file marks two as checked.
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
// Given to both save and restore, so the password is neither written to the file nor taken from
// one that holds it.
const QStringList kSkip{QStringLiteral("编辑框_密码")};

// Joins the names of whatever is checked, so a group with two checked gives "单选框_甲|单选框_丙" and one
// with none gives an empty string. Comparing with a single name therefore also proves that exactly
// one is checked.
QString checkedRadio(const Form& f) {
    QStringList on;
    for (const char* n : {"单选框_甲", "单选框_乙", "单选框_丙"})
        if (f.checked(QString::fromUtf8(n))) on << QString::fromUtf8(n);
    return on.join(QLatin1Char('|'));
}

class StateFile : public ::testing::Test {
   protected:
    // A fatal failure here keeps the test body from running, so no test writes to a path below a
    // folder that was not created.
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString path() const { return tmp.path() + QStringLiteral("/state.ini"); }
    QTemporaryDir tmp;
};
}  // namespace

TEST_F(StateFile, PathIsTheConfigFolderElseTheRunFoldersDataFolder) {
    EXPECT_EQ(statefile::filePath(QStringLiteral("/home/u/.config"), QStringLiteral("/opt/z")),
              QStringLiteral("/home/u/.config/morvane_bianjie.ini"));
    // This folder is not created beforehand: filePath itself has to make it together with its data
    // folder, as the check for existence below shows.
    const QString run = tmp.path() + QStringLiteral("/运行目录");
    EXPECT_EQ(statefile::filePath({}, run), run + QStringLiteral("/data/pz.json"));
    EXPECT_TRUE(QDir(run + QStringLiteral("/data")).exists());
    EXPECT_TRUE(statefile::filePath({}, {}).isEmpty());
}

TEST_F(StateFile, ConfigFolderIgnoresARelativeXdgConfigHome) {
    fx::EnvVar home("HOME", QStringLiteral("/home/用户"));
    struct Row {
        const char* xdg;
        QString folder;
    };
    // An absolute folder is taken with its trailing slash removed. The relative ones would depend
    // on the working directory, so the folder below HOME is used instead.
    const Row rows[] = {
        {"/srv/配置/", QStringLiteral("/srv/配置")},
        {"relative/config", QStringLiteral("/home/用户/.config")},
        {"./config", QStringLiteral("/home/用户/.config")},
        {"", QStringLiteral("/home/用户/.config")},
    };
    for (const Row& r : rows) {
        fx::EnvVar xdg("XDG_CONFIG_HOME", QString::fromUtf8(r.xdg));
        EXPECT_EQ(statefile::userConfigFolder(), r.folder) << r.xdg;
    }
}

TEST_F(StateFile, RoundTripKeepsValuesWithWindowsLineBreaksAndLeavesSkippedOut) {
    Form a(table());
    // The quotation marks have to be escaped in JSON and unescaped again on the way back.
    a.setText(QStringLiteral("编辑框_目录"), QStringLiteral("/素材/\"引号\""));
    a.setText(QStringLiteral("编辑框_多行"), QStringLiteral("第一行\n第二行\n"));
    a.setText(QStringLiteral("编辑框_密码"), QStringLiteral("secret-1"));
    // The table has this box on, so finding it off after the restore shows that a false was stored
    // and applied, not merely left out.
    a.setChecked(QStringLiteral("选择框_开关"), false);
    a.setChecked(QStringLiteral("单选框_丙"), true);
    ASSERT_TRUE(statefile::save(a, path(), kSkip));

    const QByteArray bytes = fx::readFile(path());
    // Searching the raw bytes finds the password under whatever name it might be written, which
    // the look at its own key further down would not.
    EXPECT_FALSE(bytes.contains("secret-1"));
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    // The form holds "\n" and the file "\r\n"; restore turns it back, so the text read below has
    // its two plain line breaks again.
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

// In the second case the file names 丙 before 甲 and both are true, yet 丙 stays checked: the order
// of the table counts, not that of the file. In the third, all three are false, and obeying that
// would leave the group empty, so the earlier choice 乙 remains.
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
        // 乙 is not the table's default, so a restore that fell back to the default 甲 would be told
        // apart from one that keeps the present value.
        f.setChecked(QStringLiteral("单选框_乙"), true);  // the value before restoring
        EXPECT_EQ(statefile::restore(f, path(), kSkip), statefile::Restored::Done) << c.json;
        EXPECT_EQ(checkedRadio(f), c.radio) << c.json;
        EXPECT_EQ(f.text(QStringLiteral("编辑框_目录")), QStringLiteral("默认")) << c.json;
        EXPECT_TRUE(f.checked(QStringLiteral("选择框_开关"))) << c.json;
    }
}

TEST_F(StateFile, AnUnusableFileIsRefusedAsAWholeWithAReason) {
    // The value alone has kMaxBytes characters, so the key and punctuation push the file over the
    // limit. It is otherwise well-formed, which leaves its size as the ground for refusal.
    const QByteArray big = "{\"编辑框_目录\": \"" + QByteArray(statefile::kMaxBytes, 'x') + "\"}";
    // Several cases put a good new folder value ahead of the bad part. Applying members as they
    // are read would leave "新的" in the form, so everything has to be checked before the first
    // control is set.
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
        // A fresh form for each case keeps a value that slipped through in one from hiding in the
        // next.
        Form f(table());
        QString reason;
        EXPECT_EQ(statefile::restore(f, path(), kSkip, &reason), statefile::Restored::Refused) << bytes.left(60).data();
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(f.text(QStringLiteral("编辑框_目录")), QStringLiteral("默认"));
        EXPECT_EQ(checkedRadio(f), QStringLiteral("单选框_甲"));
        EXPECT_EQ(fx::readFile(path()), bytes);  // untouched
    }
    // A skipped or unknown member of any type is no reason to refuse.
    fx::writeFile(path(), R"({"编辑框_密码": 7, "编辑框_旧版本": [1], "编辑框_目录": "新的"})");
    Form f(table());
    EXPECT_EQ(statefile::restore(f, path(), kSkip), statefile::Restored::Done);
    EXPECT_EQ(f.text(QStringLiteral("编辑框_目录")), QStringLiteral("新的"));
}

// A file larger than the reader takes is never written: the largest edit boxes stay out of it (the
// form keeps them) and everything else comes back.
TEST_F(StateFile, BoxesTooLargeForTheFileAreLeftOutAndTheRestComesBack) {
    // Every line, the last included, ends in a line break, hence the one extra character per line
    // in the reserved size.
    const auto lines = [](int count, const QString& line) {
        QString text;
        text.reserve(count * (line.size() + 1));
        for (int i = 0; i < count; ++i) text += line + QLatin1Char('\n');
        return text;
    };
    // A title library of 600,000 lines takes about 10 MB on disk.
    const QString library = lines(600000, QStringLiteral("经典老歌1234"));
    // With 50,000 more lines than the library, this is clearly the larger of the two when they do
    // not fit together, so it is the one expected to be dropped.
    const QString bigger = lines(650000, QStringLiteral("经典老歌1234"));
    // Its text alone uses up the limit, so it cannot fit even when the other boxes are small.
    const QString huge = QString(int(statefile::kMaxBytes), QLatin1Char('x'));
    struct Case {
        QString folder, multi;
        QStringList leftOut;
    };
    // In the first row dropping the larger box makes room for the other. In the third, dropping
    // one is not enough and both go. The last row fits as it is, so nothing may be dropped without
    // need.
    const Case cases[] = {
        {library, bigger, {QStringLiteral("编辑框_多行")}},
        {huge, QStringLiteral("小"), {QStringLiteral("编辑框_目录")}},
        {huge, huge, {QStringLiteral("编辑框_目录"), QStringLiteral("编辑框_多行")}},
        {library, QStringLiteral("小"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leftOut.join(QLatin1Char(' ')).toStdString());
        Form a(table());
        a.setText(QStringLiteral("编辑框_目录"), c.folder);
        a.setText(QStringLiteral("编辑框_多行"), c.multi);
        a.setChecked(QStringLiteral("选择框_开关"), false);
        QList<statefile::LeftOut> leftOut;
        ASSERT_TRUE(statefile::save(a, path(), kSkip, &leftOut));
        // A file of exactly kMaxBytes is still allowed. The restore below then shows that the
        // reader accepts what save produced.
        EXPECT_LE(QFileInfo(path()).size(), statefile::kMaxBytes);
        QStringList names;
        for (const statefile::LeftOut& l : leftOut) {
            names << l.name;
            // The reported size may exceed the plain UTF-8 length, since line breaks and escapes
            // take more room in the file than in the form.
            EXPECT_GE(l.bytes, a.text(l.name).toUtf8().size());
        }
        EXPECT_EQ(names, c.leftOut);
        EXPECT_EQ(a.text(QStringLiteral("编辑框_多行")), c.multi);  // still in the window

        Form b(table());
        ASSERT_EQ(statefile::restore(b, path(), kSkip), statefile::Restored::Done);
        EXPECT_FALSE(b.checked(QStringLiteral("选择框_开关")));
        // Compares two truth values: the folder text comes back exactly when its box was not left
        // out.
        EXPECT_EQ(b.text(QStringLiteral("编辑框_目录")) == c.folder,
                  !c.leftOut.contains(QStringLiteral("编辑框_目录")));
        // A box that was left out shows the table's default here because this form is new and the
        // file has no member for it.
        EXPECT_EQ(b.text(QStringLiteral("编辑框_多行")),
                  c.leftOut.contains(QStringLiteral("编辑框_多行")) ? QStringLiteral("一\n二") : c.multi);
    }
}

TEST_F(StateFile, MissingFileAndUnwritablePlace) {
    Form f(table());
    EXPECT_EQ(statefile::restore(f, path(), kSkip), statefile::Restored::Missing);
    // A plain file stands where the path needs a folder, so the save fails whatever rights the
    // user running the test has.
    fx::writeFile(tmp.path() + QStringLiteral("/blocker"), "a file where a folder belongs");
    EXPECT_FALSE(statefile::save(f, tmp.path() + QStringLiteral("/blocker/state.ini"), kSkip));
    EXPECT_FALSE(statefile::save(f, {}, kSkip));
}

// The direct reader of a plain file says what QJsonDocument says, or leaves the file to it: over our own
// saves (which it must take) and over files of every shape, broken ones and bytes that are not UTF-8.
TEST_F(StateFile, TheDirectReaderAgreesWithQJsonDocumentOrLeavesTheFileToIt) {
    // With mustTake false, readPlain may decline and the check ends there. Once it accepts,
    // QJsonDocument must accept the bytes too and give the same members.
    const auto agree = [](const QByteArray& bytes, bool mustTake) {
        QHash<QString, statefile::Plain> plain;
        const bool took = statefile::readPlain(bytes, &plain);
        EXPECT_TRUE(took || !mustTake) << bytes.left(80).toStdString();
        if (!took) return;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << bytes.left(80).toStdString();
        ASSERT_TRUE(doc.isObject());
        const QJsonObject root = doc.object();
        // Equal sizes together with the search for every key below mean that the two sets of keys
        // are the same, with none extra on either side.
        ASSERT_EQ(root.size(), plain.size()) << bytes.left(80).toStdString();
        for (auto it = root.begin(); it != root.end(); ++it) {
            ASSERT_TRUE(plain.contains(it.key())) << it.key().toStdString();
            const statefile::Plain& p = plain[it.key()];
            EXPECT_EQ(p.isText, it.value().isString()) << it.key().toStdString();
            // readPlain folds "\r\n" already while QJsonDocument does not, so its value is folded
            // here first. One pass is right: CR CR LF LF CR becomes CR LF LF CR, and the new CR LF
            // pair stays.
            if (p.isText) EXPECT_EQ(p.text, it.value().toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")))
                << it.key().toStdString();
            else EXPECT_EQ(p.on, it.value().toBool()) << it.key().toStdString();
        }
    };

    // Our own saves, with every character a title or a path may hold.
    Form a(table());
    a.setText(QStringLiteral("编辑框_目录"), QStringLiteral("C:\\视频\\\"引号\"/斜杠\t制表 😀 \u00a0 \ufeff开头"));
    // Mixes both kinds of line break with a lone "\r" and a backslash followed by the letter n,
    // which must not be mistaken for an escaped break.
    a.setText(QStringLiteral("编辑框_多行"), QStringLiteral("\ufeff第一行\r\n第二行\n\n\r孤立\\n 不是换行 \b\f"));
    a.setChecked(QStringLiteral("单选框_丙"), true);
    ASSERT_TRUE(statefile::save(a, path(), kSkip));
    agree(fx::readFile(path()), true);
    Form b(table());
    ASSERT_EQ(statefile::restore(b, path(), kSkip), statefile::Restored::Done);
    EXPECT_EQ(b.text(QStringLiteral("编辑框_目录")), a.text(QStringLiteral("编辑框_目录")));
    EXPECT_EQ(b.text(QStringLiteral("编辑框_多行")),
              QStringLiteral("\ufeff第一行\n第二行\n\n\r孤立\\n 不是换行 \b\f"));  // "\r\n" is a line break

    for (const QByteArray& bytes : {QByteArray("{}"), QByteArray(" \r\n\t{ } \n"),
                                    QByteArray(R"({"a": true, "b": false, "c": "x"})"),
                                    QByteArray("{\"\xe9\x94\xae\": \"\xe5\x80\xbc\"}"),
                                    QByteArray(R"({"a": "\/\"\\"})"), QByteArray(R"({"a": "\r\r\n\n\r"})")})
        agree(bytes, true);
    // Declining is allowed for these, accepting something different is not. The strings ending in
    // backslashes test where a value stops: in "\\" the quote after the pair closes the string,
    // although a backslash stands right before it.
    const QByteArray shapes[] = {
        R"({"a":"\u0041"})", R"({"a": 1})",
        R"({"a": null})", R"({"a": [true]})", R"({"a": {"b": true}})", R"({"a": "x", "a": "y"})",
        R"({"a": "x",})", R"({"a" "x"})", R"({"a": "x"} x)", R"({"a": "x"}{})", R"({"a": tru})",
        R"({"a": truex})", R"({"a": "\x"})", "{\"a\": \"\x01\"}", "{\"a\": \"\n\"}", "{\"a\": \"\xff\xfe\"}",
        "{\"a\": \"\xe4\xb8\"}", "{\"a\": \"\xed\xa0\x80\"}", "\xef\xbb\xbf{}", R"({"a": "\)", R"({"a": ")",
        "{", "", "[]", R"("a")", "{\"a\": \"\xef\xbf\xbf\xef\xb7\x90\"}", "{\"a\": \"\xc0\x80\"}",
        "{\"a\": \"\xe0\x80\x80\"}", "{\"a\": \"\xf4\x90\x80\x80\"}", "{\"a\": \"\xf0\x9f\x98\x80\xc3\xa9\"}",
        "{\"a\": \"\xf0\x9f\x98\"}", "{\"a\": \"\x80\"}", "{\"a\": \"\x7f\"}", R"({"a": "\\"})", R"({"a": "\\\""})",
        R"({"a": "x\\", "b": "\"\\\""})",
    };
    for (const QByteArray& bytes : shapes) agree(bytes, false);
}
