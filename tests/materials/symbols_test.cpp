/*
 * Checks the removal of characters GBK cannot show, first on bare strings and single code points,
 * then on real files in a temporary folder. The folder tests write files, run symbols::cleanFolder
 * once, then compare the report's counts and the names left on disk; one also checks the logged
 * lines. gtest builds a new fixture for each test, so folder and log start empty.
 */
#include "materials/symbols.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "shell/runlog.h"
#include "support/fixtures.h"
#include "textkit/text.h"

namespace {

// Keeps each appended text as one entry, so a test can match whole lines and count them.
struct Lines : LogSink {
    QStringList lines;
    void append(const QString& text) override { lines << text; }
};

TEST(Symbols, StripsWhatGbkCannotShowAndKeepsTheRest) {
    const struct {
        const char* what;
        QString name;
        QString clean;
    } cases[] = {
        {"emoji", QStringLiteral("风景😀.mp4"), QStringLiteral("风景.mp4")},
        {"ZWJ family", QStringLiteral("👨‍👩‍👧‍👦家庭日常.mp4"), QStringLiteral("家庭日常.mp4")},
        {"flag", QStringLiteral("🇨🇳中国.mp4"), QStringLiteral("中国.mp4")},
        {"tag flag", QStringLiteral("英格兰🏴󠁧󠁢󠁥󠁮󠁧󠁿.mp4"), QStringLiteral("英格兰.mp4")},
        {"keycap keeps its digit", QStringLiteral("第1️⃣集#️⃣.mp4"), QStringLiteral("第1集#.mp4")},
        {"skin tone", QStringLiteral("点赞👍🏽.mp4"), QStringLiteral("点赞.mp4")},
        {"GBK sign joined into an emoji", QStringLiteral("晨跑🏃‍♀️打卡🙋🏻‍♂️.mp4"),
         QStringLiteral("晨跑打卡.mp4")},
        {"GBK signs alone stay", QStringLiteral("☆★№♀§※.mp4"), QStringLiteral("☆★№♀§※.mp4")},
        {"full-width punctuation", QStringLiteral("《标题》，（上）：「好」！.mp4"),
         QStringLiteral("《标题》，（上）：「好」！.mp4")},
        {"pictographs", QStringLiteral("✨闪光🔥热门.mp4"), QStringLiteral("闪光热门.mp4")},
        {"control characters", QStringLiteral("a\tb\u0001c\u007f.mp4"), QStringLiteral("abc.mp4")},
        {"joiner between Chinese", QStringLiteral("中\u200D文.mp4"), QStringLiteral("中文.mp4")},
        {"emoji only", QStringLiteral("😀😂.mp4"), QStringLiteral(".mp4")},
    };
    for (const auto& c : cases) EXPECT_EQ(symbols::stripSpecial(c.name), c.clean) << c.what;
}

// GB18030 encodes every character, so "it encodes" is no test of GBK: only 1- and 2-byte codes count.
TEST(Symbols, GbkMeansOneOrTwoBytesNotEncodable) {
    // A non-empty result shows that the emoji does encode, so the refusal below cannot come from a
    // failed encoding.
    EXPECT_FALSE(textkit::toGb18030(QStringLiteral("😀")).isEmpty());
    EXPECT_FALSE(symbols::inGbk(U'😀'));
    EXPECT_FALSE(symbols::inGbk(U'©'));  // four bytes in GB18030
    EXPECT_TRUE(symbols::inGbk(U'中'));
    EXPECT_TRUE(symbols::inGbk(U'€'));
    EXPECT_TRUE(symbols::inGbk(U'a'));
}

class SymbolsFolder : public ::testing::Test {
   protected:
    // A fatal failure here skips the test body; with no folder, path() is empty and at() would
    // point into the file system root.
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString at(const QString& rel) const { return tmp.path() + u'/' + rel; }
    QTemporaryDir tmp;
    Lines log;
};

TEST_F(SymbolsFolder, RenamesFilesOfTheFolderOnlyAndNeverOverwrites) {
    fx::writeFile(at(QStringLiteral("风景😀.mp4")), "1");
    fx::writeFile(at(QStringLiteral("标题🔥.mp4")), "2");
    fx::writeFile(at(QStringLiteral("标题.mp4")), "keep");  // the clash
    fx::writeFile(at(QStringLiteral("😀😂.mp4")), "3");       // nothing but emoji
    // Folder and file both carry an emoji, and both names must survive.
    fx::writeFile(at(QStringLiteral("子目录✨/里面😀.mp4")), "4");
    fx::writeFile(at(QStringLiteral("普通.mp4")), "5");
    fx::writeFile(at(QStringLiteral(".😀.")), "6");  // would be "..", the parent folder's name

    const symbols::CleanReport r = symbols::cleanFolder(tmp.path(), log);

    // Of the seven files one is renamed, and three fail: the clash, the empty name and "..". The
    // plain name and the nested file count as neither.
    EXPECT_EQ(r.renamed, 1);
    EXPECT_EQ(r.failed, 3);
    // The comparison depends on order: names ascend by UTF-16 unit, so the one starting with a
    // surrogate comes last.
    EXPECT_EQ(fx::tree(tmp.path()),
              QStringList({QStringLiteral(".😀."), QStringLiteral("子目录✨/里面😀.mp4"), QStringLiteral("普通.mp4"),
                           QStringLiteral("标题.mp4"), QStringLiteral("标题🔥.mp4"), QStringLiteral("风景.mp4"),
                           QStringLiteral("😀😂.mp4")}));
    // The name alone would not reveal an overwrite; the content does.
    EXPECT_EQ(fx::readFile(at(QStringLiteral("标题.mp4"))), "keep");
    EXPECT_TRUE(log.lines.contains(QStringLiteral("删除特殊符号：风景😀.mp4 -> 风景.mp4")))
        << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines.contains(QStringLiteral("无法删除特殊符号：标题🔥.mp4，新文件名已被占用：标题.mp4")))
        << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines.contains(QStringLiteral("无法删除特殊符号：😀😂.mp4，删除后文件名为空")))
        << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines.contains(QStringLiteral("无法删除特殊符号：.😀.，删除后的文件名不可用：..")))
        << log.lines.join(u'\n').toStdString();
    // One line for each rename or failure, 1 + 3, and none for files left alone.
    EXPECT_EQ(log.lines.size(), 4);
}

// Here the clash arises during the run: a.txt is free until the first rename takes it. Which file
// wins is left open.
TEST_F(SymbolsFolder, TwoNamesCleaningToOneNameKeepTheSecondAsItIs) {
    fx::writeFile(at(QStringLiteral("a😀.txt")), "1");
    fx::writeFile(at(QStringLiteral("a😂.txt")), "2");
    const symbols::CleanReport r = symbols::cleanFolder(tmp.path(), log);
    EXPECT_EQ(r.renamed, 1);
    EXPECT_EQ(r.failed, 1);
    // Two files remaining means neither replaced the other.
    EXPECT_EQ(fx::tree(tmp.path()).size(), 2);
    EXPECT_TRUE(fx::exists(at(QStringLiteral("a.txt"))));
}

}  // namespace
