#include "textkit/json.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>

#include "shell/job.h"
#include "support/fixtures.h"
#include "support/gtest_qt.h"

namespace {

TEST(JsonTable, LoadsOnlyObjects) {
    textkit::JsonTable t;
    ASSERT_TRUE(t.loadJson(QStringLiteral(R"({"data":"abc","n":3})")));
    EXPECT_EQ(t.getText(QStringLiteral("data")), QStringLiteral("abc"));
    EXPECT_EQ(t.getText(QStringLiteral("msg")), QString());
    EXPECT_EQ(t.getInt(QStringLiteral("n")), 3);
    EXPECT_EQ(t.getInt(QStringLiteral("missing")), 0);
    EXPECT_FALSE(t.getBool(QStringLiteral("missing")));

    for (const char* bad : {"", "not json", "[1,2]", "\"text\"", R"({"a":)"}) {
        textkit::JsonTable fresh;
        fresh.setText(QStringLiteral("old"), QStringLiteral("x"));
        EXPECT_FALSE(fresh.loadJson(QString::fromUtf8(bad))) << bad;
        EXPECT_TRUE(fresh.keys().isEmpty()) << bad;
    }
}

TEST(JsonTable, PathsRoundTripThroughFile) {
    QTemporaryDir dir;
    textkit::JsonTable t;
    t.setText(QStringLiteral("标题"), QStringLiteral("春天的第一场雨"));
    t.setText(QStringLiteral("a.b"), QStringLiteral("dotted"));  // plain key, dot and all
    t.setInt(QStringLiteral("//list[2].num"), 42);               // creates the list and its elements
    t.setText(QStringLiteral("//list[1].name"), QStringLiteral("第一"));
    t.setText(QStringLiteral("//deep.inner.leaf"), QStringLiteral("v"));
    t.setText(QStringLiteral("////slashes"), QStringLiteral("s"));
    t.setBool(QStringLiteral("flag"), true);
    const QDateTime when = QDateTime::fromString(QStringLiteral("2024-05-06T07:08:09.123+08:00"), Qt::ISODateWithMs);
    t.setTime(QStringLiteral("when"), when);

    const QString path = dir.filePath(QStringLiteral("new/sub/记录.json"));
    ASSERT_TRUE(t.saveFile(path));
    textkit::JsonTable back;
    ASSERT_TRUE(back.loadFile(path));
    EXPECT_EQ(back.keys(), (QStringList{QStringLiteral("标题"), QStringLiteral("a.b"), QStringLiteral("list"),
                                        QStringLiteral("deep"), QStringLiteral("//slashes"), QStringLiteral("flag"),
                                        QStringLiteral("when")}));
    EXPECT_EQ(back.getText(QStringLiteral("标题")), QStringLiteral("春天的第一场雨"));
    EXPECT_EQ(back.getText(QStringLiteral("a.b")), QStringLiteral("dotted"));
    EXPECT_EQ(back.getText(QStringLiteral("//a.b")), QString());  // as a path it means member b of a
    EXPECT_EQ(back.count(QStringLiteral("//list")), 2);
    EXPECT_EQ(back.count(QStringLiteral("list")), 2);
    EXPECT_EQ(back.count(QStringLiteral("//nothing")), 0);
    EXPECT_EQ(back.getInt(QStringLiteral("//list[2].num")), 42);
    EXPECT_EQ(back.getText(QStringLiteral("//list[1].name")), QStringLiteral("第一"));
    EXPECT_EQ(back.getText(QStringLiteral("//list[3].name")), QString());
    EXPECT_EQ(back.getText(QStringLiteral("//deep.inner.leaf")), QStringLiteral("v"));
    EXPECT_EQ(back.getText(QStringLiteral("////slashes")), QStringLiteral("s"));
    EXPECT_TRUE(back.getBool(QStringLiteral("flag")));
    EXPECT_EQ(back.getTime(QStringLiteral("when")), when);

    EXPECT_FALSE(back.loadFile(dir.filePath(QStringLiteral("missing.json"))));
    EXPECT_FALSE(back.saveFile(QString()));
}

TEST(JsonTable, ListsAndFormText) {
    textkit::JsonList list;
    for (int n = 1; n <= 3; ++n) {
        list.setText(QStringLiteral("//[%1].name").arg(n), QStringLiteral("名%1").arg(n));
        list.setInt(QStringLiteral("//[%1].num").arg(n), n * 10);
    }
    textkit::JsonTable t;
    t.setList(QStringLiteral("items"), list);
    EXPECT_EQ(t.count(QStringLiteral("//items")), 3);
    EXPECT_EQ(t.getText(QStringLiteral("//items[3].name")), QStringLiteral("名3"));
    EXPECT_EQ(t.getInt(QStringLiteral("//items[2].num")), 20);
    t.remove(QStringLiteral("items"));
    EXPECT_TRUE(t.keys().isEmpty());

    t.setText(QStringLiteral("text1"), QStringLiteral("春 a&b"));
    t.setInt(QStringLiteral("n"), 5);
    EXPECT_EQ(t.toFormText(QStringLiteral("UTF-8")), QStringLiteral("text1=%E6%98%A5%20a%26b&n=5"));
    EXPECT_EQ(t.toFormText(QStringLiteral("GBK")), QStringLiteral("text1=%B4%BA%20a%26b&n=5"));
}

QString nested(const char* open, const char* close, int levels, const char* inner = "") {
    return QStringLiteral(R"({"data":)") + QString::fromLatin1(open).repeated(levels) + QString::fromLatin1(inner) +
           QString::fromLatin1(close).repeated(levels) + QStringLiteral("}");
}

// Every step that writes, copies or compares a document recurses once per level: a document deeper
// than the limit is refused on reading, with the reason, and never built.
TEST(JsonTable, DocumentsNestedBeyondTheLimitAreRefused) {
    const struct {
        const char* name;
        QString text;
        bool read;
    } cases[] = {
        {"at the limit", nested("[", "]", textkit::json::kMaxDepth - 1), true},
        {"objects at the limit", nested(R"({"a":)", "}", textkit::json::kMaxDepth - 1, "1"), true},
        {"one level more", nested("[", "]", textkit::json::kMaxDepth), false},
        {"an answer of 600 KB", nested("[", "]", 300000), false},
        {"brackets inside a string are text",
         QStringLiteral(R"({"data":")") + QString(300000, u'[') + QStringLiteral(R"("})"), true},
    };
    for (const auto& c : cases) {
        textkit::JsonTable t;
        QString why;
        EXPECT_EQ(t.loadJson(c.text, &why), c.read) << c.name;
        if (c.read) {
            EXPECT_TRUE(why.isEmpty()) << c.name;
            EXPECT_FALSE(t.getText(QStringLiteral("data")).isEmpty()) << c.name;  // written back out whole
        } else {
            EXPECT_EQ(why, QStringLiteral("嵌套超过256层")) << c.name;
            EXPECT_TRUE(t.keys().isEmpty()) << c.name;
        }
    }
    QString why;
    EXPECT_FALSE(textkit::JsonTable().loadJson(QStringLiteral("{\"a\":"), &why));
    EXPECT_EQ(why, QStringLiteral("不是 JSON"));
}

// Members are read in one pass (an ordered object would otherwise look up every new member among
// all before it: minutes for an answer of a few MB). Order is kept, and a repeated member's last
// value stands at its first place, in small and large objects alike.
TEST(JsonTable, ObjectsOfManyMembersReadInOnePassKeepingTheirOrder) {
    constexpr int kMembers = 400000;  // about 5 MB
    QString text = QStringLiteral("{");
    for (int i = 0; i < kMembers; ++i) text += QStringLiteral("\"k%1\":%1,").arg(i);
    text += QStringLiteral(R"("k7":"again","k0":"first"})");
    textkit::JsonTable big;
    ASSERT_TRUE(big.loadJson(text));
    const QStringList keys = big.keys();
    ASSERT_EQ(keys.size(), kMembers);
    EXPECT_EQ(keys.first(), QStringLiteral("k0"));
    EXPECT_EQ(keys[7], QStringLiteral("k7"));
    EXPECT_EQ(keys.last(), QStringLiteral("k%1").arg(kMembers - 1));
    EXPECT_EQ(big.getText(QStringLiteral("k0")), QStringLiteral("first"));
    EXPECT_EQ(big.getText(QStringLiteral("k7")), QStringLiteral("again"));
    EXPECT_EQ(big.getInt(QStringLiteral("k%1").arg(kMembers - 1)), kMembers - 1);

    textkit::JsonTable small;
    ASSERT_TRUE(small.loadJson(QStringLiteral(R"({"b":1,"a":2,"b":{"x":[1,{"b":3,"b":4}]}})")));
    EXPECT_EQ(small.keys(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(small.toJson(false), QStringLiteral(R"({"b":{"x":[1,{"b":4}]},"a":2})"));

    // A stop ends the reading and leaves the document as it was.
    StopToken stop;
    stop.requestStop();
    nlohmann::ordered_json out = {{"kept", true}};
    EXPECT_EQ(textkit::json::parse(text.toUtf8(), out, &stop), textkit::json::Read::Stopped);
    EXPECT_EQ(out, (nlohmann::ordered_json{{"kept", true}}));
}

// A key that does not fit the root (an index on a table, a name on a list) changes nothing and
// never throws; the table stays usable.
TEST(JsonTable, KeysThatDoNotFitTheRootChangeNothing) {
    const QStringList keys = {QStringLiteral("//[1]"), QStringLiteral("//[1].name"), QStringLiteral("//[2][1]"),
                              QStringLiteral("//list[99999999999]"), QStringLiteral("//[")};
    for (const QString& key : keys) {
        textkit::JsonTable t;
        t.setText(QStringLiteral("keep"), QStringLiteral("v"));
        t.setText(key, QStringLiteral("x"));
        t.setInt(key, 1);
        t.setBool(key, true);
        t.setTime(key, QDateTime::currentDateTime());
        t.setList(key, textkit::JsonList());
        t.remove(key);
        EXPECT_EQ(t.getText(key), QString()) << key.toStdString();
        EXPECT_EQ(t.getInt(key), 0) << key.toStdString();
        EXPECT_EQ(t.count(key), 0) << key.toStdString();
        EXPECT_EQ(t.keys(), QStringList{QStringLiteral("keep")}) << key.toStdString();
        EXPECT_EQ(t.toFormText(), QStringLiteral("keep=v")) << key.toStdString();
    }
    textkit::JsonList list;
    list.setText(QStringLiteral("//name"), QStringLiteral("x"));
    list.setText(QStringLiteral("//[1].name"), QStringLiteral("a"));
    EXPECT_TRUE(list.json().is_array());
    EXPECT_EQ(list.json().size(), 1u);
}

// A save replaces the file in one step: one that cannot finish (the file size limit is hit half way)
// leaves the old file whole and no stray file, and a finished one puts a new file in place.
TEST(JsonTable, SaveIsAllOrNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("记录.json"));
    textkit::JsonTable small;
    small.setText(QStringLiteral("a"), QStringLiteral("old"));
    ASSERT_TRUE(small.saveFile(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    struct stat oldStat {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &oldStat), 0);

    textkit::JsonTable big;
    big.setText(QStringLiteral("a"), QString(200000, QLatin1Char('x')));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    tight.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool savedTooBig = big.saveFile(path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(savedTooBig);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    file.close();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("记录.json")});

    // Opened before the save, the old file stays complete for its reader; the path gets a new file.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(big.saveFile(path));
    EXPECT_EQ(file.readAll(), before);
    file.close();
    struct stat newStat {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &newStat), 0);
    EXPECT_NE(newStat.st_ino, oldStat.st_ino);
    textkit::JsonTable back;
    ASSERT_TRUE(back.loadFile(path));
    EXPECT_EQ(back.getText(QStringLiteral("a")).size(), 200000);
}

}  // namespace
