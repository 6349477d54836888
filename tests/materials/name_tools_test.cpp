/*
 * Tests the renaming and duplicate rules on two levels: as plain functions on names and path
 * lists, and as jobs run on a real folder. In the tables for the number rules an empty result
 * means that the name is left alone. The sorted duplicate search is held against a scan of all
 * pairs, which serves as its reference. The job tests set the form, run a job and compare the
 * files left in the folder and the log, often line for line, so a changed message or count breaks
 * them just as a wrong rename does.
 */
#include "materials/name_tools.h"

#include <QDir>
#include <QRandomGenerator>

#include "support/tool_fixture.h"

namespace {
const QString kFolder = nametools::kFolderBox;
const QString kLeadingSeparator = nametools::kLeadingSeparatorBox;
const QString kTrailingSeparator = nametools::kTrailingSeparatorBox;

// Just the controls these jobs need, each with its kind and starting text. The separators start as
// "." and "_", so a test that wants the fallback for an empty box has to clear it itself.
ControlTable namesPage() {
    return {{kFolder, ControlKind::Edit, {}},
            {kLeadingSeparator, ControlKind::Edit, QStringLiteral(".")},
            {kTrailingSeparator, ControlKind::Edit, QStringLiteral("_")},
            {nametools::kLeadingButton, ControlKind::Button, QStringLiteral("开始处理")},
            {nametools::kTrailingButton, ControlKind::Button, QStringLiteral("开始处理")},
            {nametools::kDuplicatesButton, ControlKind::Button, QStringLiteral("开始处理")},
            {nametools::kSymbolsButton, ControlKind::Button, QStringLiteral("开始处理")}};
}

// What stands before the first separator, with spaces trimmed, must be a whole number above zero
// written in digits only; the rest is the new name. "3-标题-2.mp4" is cut at its first "-" and keeps
// the second. Leading zeros are fine, as in "007", but "0", "+5" and "12abc" are not numbers here.
TEST(NameRules, LeadingNumber) {
    const struct {
        QString name, separator, result;
    } cases[] = {
        {QStringLiteral("103.汽车评测.mp4"), QStringLiteral("."), QStringLiteral("汽车评测.mp4")},
        {QStringLiteral(" 7 .标题.mp4"), QStringLiteral("."), QStringLiteral("标题.mp4")},
        {QStringLiteral("3-标题-2.mp4"), QStringLiteral("-"), QStringLiteral("标题-2.mp4")},
        {QStringLiteral("007_a_b"), QStringLiteral("_"), QStringLiteral("a_b")},
        {QStringLiteral("0.片头.mp4"), QStringLiteral("."), {}},
        {QStringLiteral("片头.mp4"), QStringLiteral("."), {}},
        {QStringLiteral("8-横线.mp4"), QStringLiteral("."), {}},  // no whole number before the first "."
        {QStringLiteral("12abc.标题.mp4"), QStringLiteral("."), {}},
        {QStringLiteral("+5.标题.mp4"), QStringLiteral("."), {}},
        {QStringLiteral("12.mp4"), QStringLiteral("."), {}},   // would lose its extension
        {QStringLiteral("12..mp4"), QStringLiteral("."), {}},  // would be nothing but its extension
        {QStringLiteral("5-"), QStringLiteral("-"), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(stripLeadingNumber(c.name, c.separator), c.result) << c.name.toStdString();
}

// Only the part between the last separator and a lower-case ".mp4" counts, so "a_1_2.mp4" loses
// just "_2". It must be a number above zero, and something must be left in front: "_12.mp4" would
// become a bare extension and is refused.
TEST(NameRules, TrailingNumber) {
    const struct {
        QString name, separator, result;
    } cases[] = {
        {QStringLiteral("汽车评测_369.mp4"), QStringLiteral("_"), QStringLiteral("汽车评测.mp4")},
        {QStringLiteral("a_1_2.mp4"), QStringLiteral("_"), QStringLiteral("a_1.mp4")},
        {QStringLiteral("标题-5.mp4"), QStringLiteral("-"), QStringLiteral("标题.mp4")},
        {QStringLiteral("汽车评测_369.MP4"), QStringLiteral("_"), {}},
        {QStringLiteral("汽车评测_369.mov"), QStringLiteral("_"), {}},
        {QStringLiteral("标题_abc.mp4"), QStringLiteral("_"), {}},
        {QStringLiteral("标题_12abc.mp4"), QStringLiteral("_"), {}},
        {QStringLiteral("标题_0.mp4"), QStringLiteral("_"), {}},
        {QStringLiteral("标题369.mp4"), QStringLiteral("_"), {}},
        {QStringLiteral("_12.mp4"), QStringLiteral("_"), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(stripTrailingNumber(c.name, c.separator), c.result) << c.name.toStdString();
}

// Names built from a small alphabet so that many are beginnings of others, in several folders (the
// same name twice: the later path stands for the key), with a few extensions and a bare ".mp4".
TEST(NameRules, NearDuplicatesSortedMatchesThePairScan) {
    // A fixed seed gives the same names on every run, so a failing round can be repeated.
    QRandomGenerator rng(12);
    const QString exts[] = {QStringLiteral(".mp4"), QStringLiteral(".MP4"), QStringLiteral(".jpg"), QString()};
    for (int round = 0; round < 20; ++round) {
        QStringList paths;
        for (int i = 0; i < 300; ++i) {
            QString base;
            // The upper bound is excluded, so lengths run from 0 to 4. Three letters give
            // 1+3+9+27+81 = 121 possible bases, and short ones are drawn as often as long ones,
            // which makes shared beginnings and equal names frequent.
            const int len = int(rng.bounded(0, 5));
            for (int k = 0; k < len; ++k) base += QStringLiteral("ab汽").at(int(rng.bounded(3)));
            const QString ext = exts[rng.bounded(4)];
            // Without base and extension the path would end in "/" and name a folder. Such draws
            // are dropped and not repeated, so a round may hold fewer than 300 paths.
            if (base.isEmpty() && ext.isEmpty()) continue;
            // Nothing removes repeats, so even the same full path can be in the list twice.
            paths << QStringLiteral("/m/%1/").arg(rng.bounded(3)) + base + ext;
        }
        ASSERT_EQ(nearDuplicates(paths), nearDuplicatesByPairs(paths)) << "round " << round;
    }
}

// A file is moved when another one with the same extension has a shorter, non-empty base that its
// own base begins with. In the first row a.mp4 sends only ab.mp4 away: ab.jpg differs in
// extension, Ab.mp4 in case, x/a.mp4 is equal and not longer, and the empty base of .mp4 counts
// for nothing. Files without an extension form a group of their own, so "ab" takes "abc" but not
// "ab.c".
TEST(NameRules, NearDuplicatesShareTheirExtension) {
    const struct {
        QStringList paths, moved;
    } cases[] = {
        {{"/m/.mp4", "/m/a.mp4", "/m/ab.mp4", "/m/ab.jpg", "/m/x/a.mp4", "/m/Ab.mp4"}, {"/m/ab.mp4"}},
        // An extension that runs on into another file's name is no beginning of it.
        {{"/m/汽车评测.mp4", "/m/风景.mp4", "/m/p4.m"}, {}},
        {{"/m/a.html", "/m/l.htm", "/m/index.html"}, {}},
        {{"/m/p4.m", "/m/p4x.m", "/m/p4x.mp4"}, {"/m/p4x.m"}},
        {{"/m/ab", "/m/abc", "/m/ab.c"}, {"/m/abc"}},
    };
    for (const auto& c : cases) {
        // Both searches are held to the written list. The random test shows only that they agree,
        // which they would also do if they shared a mistake.
        EXPECT_EQ(nearDuplicates(c.paths), c.moved) << c.paths.join(' ').toStdString();
        EXPECT_EQ(nearDuplicatesByPairs(c.paths), c.moved) << c.paths.join(' ').toStdString();
    }
}

// Gives each job test an existing, empty folder whose path is already in the form, so a test only
// adds its files and the settings it cares about.
class NameTools : public ToolTest {
   protected:
    NameTools() : ToolTest(namesPage()) {}
    void SetUp() override {
        // Comes first, because the lines below use the paths and the form of the base fixture.
        ToolTest::SetUp();
        material = at(QStringLiteral("素材"));
        QDir().mkpath(material);
        form.setText(kFolder, material);
    }
    QStringList files() const { return fx::tree(material); }
    // Full path of the folder under test. Its name is not ASCII, so every job here also has to
    // cope with such a path.
    QString material;
};

TEST_F(NameTools, EveryToolAsksForTheFolderFirst) {
    // Spaces alone count as no folder.
    form.setText(kFolder, QStringLiteral("  "));
    for (JobFn job :
         {JobFn(stripLeadingJob), JobFn(stripTrailingJob), JobFn(nearDuplicatesJob), JobFn(cleanSymbolsJob)}) {
        // The log is shared by the four runs; cleared each time, it must hold exactly the one line
        // of the job just run.
        log.lines.clear();
        run(job);
        EXPECT_EQ(log.lines, QStringList({QStringLiteral("请先设置要处理的素材目录")}));
    }
}

TEST_F(NameTools, StripLeadingRenamesInPlaceAndNeverOverwrites) {
    // Each file holds its own name, so the check of 保留.mp4 below can tell the original from a
    // renamed 5.保留.mp4.
    for (const char* name : {"103.汽车评测.mp4", "0.片头.mp4", "8-横线.mp4", "12.mp4", "5.保留.mp4", "保留.mp4"})
        fx::writeFile(material + u'/' + QString::fromUtf8(name), name);
    // Has a number that could be stripped, but lies in a subfolder: the job only renames files
    // directly in the folder.
    fx::writeFile(material + QStringLiteral("/子目录/7.里面.mp4"));
    form.setText(kLeadingSeparator, QString());  // empty means "."
    // Of the six files one is renamed and two are skipped: 12.mp4 would become "mp4", and 5.保留.mp4
    // finds its new name taken. 0.片头.mp4 and 8-横线.mp4 have no number by the rule, so they are
    // neither logged nor counted.
    run(stripLeadingJob);
    EXPECT_EQ(files(),
              QStringList({QStringLiteral("0.片头.mp4"), QStringLiteral("12.mp4"), QStringLiteral("5.保留.mp4"),
                           QStringLiteral("8-横线.mp4"), QStringLiteral("保留.mp4"),
                           QStringLiteral("子目录/7.里面.mp4"), QStringLiteral("汽车评测.mp4")}));
    EXPECT_EQ(fx::readFile(material + QStringLiteral("/保留.mp4")), "保留.mp4");
    // No line per rename, but each file that keeps its number says why, and the run says what it did.
    EXPECT_EQ(log.lines, QStringList({QStringLiteral("去掉序号后的文件名不可用，未改名：") +
                                          QDir::toNativeSeparators(material + QStringLiteral("/12.mp4")) +
                                          QStringLiteral(" -> mp4"),
                                      QStringLiteral("新文件名已被占用，未改名：") +
                                          QDir::toNativeSeparators(material + QStringLiteral("/5.保留.mp4")) +
                                          QStringLiteral(" -> 保留.mp4"),
                                      QStringLiteral("去除文件名前的序号完成：成功1个，失败0个，跳过2个")}));
}

TEST_F(NameTools, StripTrailingLogsEachRename) {
    // Just the first file is renamed. 旅行_2.mp4 is skipped because 旅行.mp4 exists, while the
    // upper-case extension and "_abc" do not match the rule and leave no trace in the log.
    for (const char* name : {"汽车评测_369.mp4", "汽车评测_369.MP4", "标题_abc.mp4", "旅行_2.mp4", "旅行.mp4"})
        fx::writeFile(material + u'/' + QString::fromUtf8(name));
    form.setText(kTrailingSeparator, QString());  // empty means "_"
    run(stripTrailingJob);
    EXPECT_EQ(files(),
              QStringList({QStringLiteral("旅行.mp4"), QStringLiteral("旅行_2.mp4"), QStringLiteral("标题_abc.mp4"),
                           QStringLiteral("汽车评测.mp4"), QStringLiteral("汽车评测_369.MP4")}));
    const QString from = QDir::toNativeSeparators(material + QStringLiteral("/汽车评测_369.mp4"));
    const QString to = QDir::toNativeSeparators(material + QStringLiteral("/汽车评测.mp4"));
    // Old and new path form a single log entry with a line break inside, so the list has four
    // entries, not five.
    EXPECT_EQ(log.lines, QStringList({QStringLiteral("新文件名已被占用，未改名：") +
                                          QDir::toNativeSeparators(material + QStringLiteral("/旅行_2.mp4")) +
                                          QStringLiteral(" -> 旅行.mp4"),
                                      QStringLiteral("改名：") + from + QStringLiteral("\r\n改名后：") + to,
                                      QStringLiteral("改名完成"),
                                      QStringLiteral("去除文件名后的序号完成：成功1个，失败0个，跳过1个")}));
}

TEST_F(NameTools, NearDuplicatesMoveAsideAndASecondRunLooksIntoTheirFolder) {
    // 汽车评测 is the beginning of every other base here, but it counts per extension: the .mp4 file
    // sends two files aside, the .jpg file one. That makes 3 moved out of 5.
    for (const char* name : {"汽车评测.mp4", "汽车评测ok.mp4", "汽车评测_hah.mp4", "汽车评测.jpg", "汽车评测2.jpg"})
        fx::writeFile(material + u'/' + QString::fromUtf8(name));
    run(nearDuplicatesJob);
    const QStringList afterFirst = {
        QStringLiteral("汽车评测.jpg"), QStringLiteral("汽车评测.mp4"), QStringLiteral("重复文件/汽车评测2.jpg"),
        QStringLiteral("重复文件/汽车评测_hah.mp4"), QStringLiteral("重复文件/汽车评测ok.mp4")};
    EXPECT_EQ(files(), afterFirst);
    // Counts afresh on each call, so it still holds after the log is cleared for the second run.
    const auto moved = [this] { return log.lines.filter(QStringLiteral("处理重复文件：")).size(); };
    EXPECT_EQ(moved(), 3) << log.shown();
    EXPECT_EQ(log.lines.first(), QStringLiteral("开始处理，请把这个文件复制到素材目录打开"));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("待处理素材：5")));
    // value() gives an empty string when the index is out of range, so a log that is too short
    // fails the comparison and does not stop the program.
    EXPECT_EQ(log.lines.value(log.lines.size() - 2), QStringLiteral("处理完成"));
    EXPECT_EQ(log.lines.last(), QStringLiteral("移动重复文件完成：成功3个，失败0个"));

    // The second run sees the moved files again: they stay, and each is reported once more.
    log.lines.clear();
    // The subfolder is searched too, and its three files still begin like the two that stayed.
    // They are already where they would go, so they count as skipped and not as moved.
    run(nearDuplicatesJob);
    EXPECT_EQ(files(), afterFirst);
    EXPECT_EQ(moved(), 3) << log.shown();
    EXPECT_EQ(log.lines.last(), QStringLiteral("移动重复文件完成：成功0个，失败0个，跳过3个"));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("处理重复文件：") +
                                   QDir::toNativeSeparators(material + QStringLiteral("/重复文件/汽车评测ok.mp4"))));
}

TEST_F(NameTools, ANearDuplicateAlreadyInTheDuplicateFolderOverwritesNothing) {
    fx::writeFile(material + QStringLiteral("/汽车评测.mp4"), "base");
    fx::writeFile(material + QStringLiteral("/汽车评测ok.mp4"), "new");
    fx::writeFile(material + QStringLiteral("/重复文件/汽车评测ok.mp4"), "old");
    // The target name is taken, so both files must keep their place; their different contents show
    // that neither replaced the other.
    run(nearDuplicatesJob);
    EXPECT_EQ(fx::readFile(material + QStringLiteral("/汽车评测ok.mp4")), "new");
    EXPECT_EQ(fx::readFile(material + QStringLiteral("/重复文件/汽车评测ok.mp4")), "old");
    // Both copies of 汽车评测ok.mp4 are longer than the base, but the search treats equal names as one
    // entry, so a single line is logged.
    EXPECT_EQ(log.lines.filter(QStringLiteral("处理重复文件：")).size(), 1) << log.shown();
}

// Neither the subfolder's name nor the file in it is cleaned, though both contain symbols. The
// closing count covers the files directly in the folder as well, hence 2 and not 3.
TEST_F(NameTools, CleanSymbolsCountsTheFilesOfTheFolder) {
    fx::writeFile(material + QStringLiteral("/风景😀.mp4"));
    fx::writeFile(material + QStringLiteral("/普通.mp4"));
    fx::writeFile(material + QStringLiteral("/子目录🔥/里面😀.mp4"));
    run(cleanSymbolsJob);
    EXPECT_EQ(files(), QStringList({QStringLiteral("子目录🔥/里面😀.mp4"), QStringLiteral("普通.mp4"),
                                    QStringLiteral("风景.mp4")}));
    EXPECT_EQ(log.lines,
              QStringList({QStringLiteral("开始删除素材目录中的特殊符号：") + QDir::toNativeSeparators(material),
                           QStringLiteral("删除特殊符号：风景😀.mp4 -> 风景.mp4"),
                           QStringLiteral("处理完成，目录中文件数量为：2个，请确认文件数量是否正确"),
                           QStringLiteral("删除特殊符号完成：成功1个，失败0个")}));
}

// A folder that is not there is said in one line, before anything is made; an empty one says it has no file.
TEST_F(NameTools, AMissingOrEmptyFolderSaysSoAndMakesNothing) {
    const QString missing = material + QStringLiteral("/没有");
    form.setText(kFolder, missing);
    for (JobFn job :
         {JobFn(stripLeadingJob), JobFn(stripTrailingJob), JobFn(nearDuplicatesJob), JobFn(cleanSymbolsJob)}) {
        log.lines.clear();
        run(job);
        EXPECT_EQ(log.lines, QStringList{QStringLiteral("素材目录不存在：") + QDir::toNativeSeparators(missing)});
        // Checked after each job, since one that made its output folder too early would create the
        // missing folder along with it.
        EXPECT_FALSE(fx::exists(missing));
    }
    // Now the folder exists but is empty, which is a different message from the one for a missing
    // folder.
    QDir().mkpath(missing);
    log.lines.clear();
    run(nearDuplicatesJob);
    EXPECT_EQ(log.lines.last(), QStringLiteral("移动重复文件失败：素材目录里没有文件：") + QDir::toNativeSeparators(missing));
    EXPECT_EQ(fx::tree(missing), QStringList());
}

}  // namespace
