/*
 * Runs the file functions on real files and compares the return value, the reported Chinese
 * message and what is left on disk. Most tests build a small tree in a QTemporaryDir with the fx
 * helpers, make the call, then read the tree back, so that a leftover temporary or an overwritten
 * file shows up as well as a wrong result. Tests with many inputs go through a table of cases and
 * attach the input to the failure text. The tests share no files, but two touch state of the whole
 * process, the umask and the environment, and must put it back before they end.
 */
#include "files/files.h"
#include "files/material.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/fixtures.h"

namespace {

QString u(const char* s) {
    // The text ends at the first NUL, so a name holding one has to be put together with QChar(0)
    // instead.
    return QString::fromUtf8(s);
}

// Folder contents relative to root, in list order.
QStringList relative(const QString& root, const QStringList& paths) {
    QStringList out;
    // Cuts by length without checking that p starts with root, so root must come without a
    // trailing slash: for "/tmp/t" the path "/tmp/t/x/1.mp4" loses 7 characters and becomes
    // "x/1.mp4".
    for (const QString& p : paths) out << p.mid(root.size() + 1);
    return out;
}

TEST(ListFiles, FileMatchingTwoPatternsIsListedTwice) {
    QTemporaryDir dir;
    fx::writeFile(dir.filePath("a.mp4"));
    fx::writeFile(dir.filePath("b.txt"));
    QStringList list;
    // The patterns are worked through one after the other and nothing is merged: "*.mp4" adds
    // a.mp4, then "*.*" adds a.mp4 again and b.txt, which makes 3.
    EXPECT_EQ(files::listFiles(dir.path(), "*.mp4|*.*", list), 3);
    EXPECT_EQ(list, QStringList({dir.filePath("a.mp4"), dir.filePath("a.mp4"), dir.filePath("b.txt")}));
}

TEST(ListFiles, PatternsThenSubfoldersDepthFirst) {
    QTemporaryDir dir;
    for (const char* f :
         {"b.mp4", "A.mp4", ".hidden.mp4", "c.jpg", "x/1.mp4", "x/y/2.mp4", "x/z.jpg", "W/3.mp4", "x/y/deeper/4.jpg"})
        fx::writeFile(dir.filePath(f));
    QDir(dir.path()).mkdir("empty");
    QStringList list;
    // The slash at the end of the folder must not be doubled in the results, or relative() would
    // return names that begin with "/". The last two arguments ask for full paths and for
    // subfolders.
    EXPECT_EQ(files::listFiles(dir.path() + "/", "*.mp4|*.jpg", list, true, true), 9);
    // Within one folder all patterns are done before any subfolder is entered: x gives 1.mp4 and
    // z.jpg first, then x/y, then x/y/deeper. Names sort without regard to case, so A comes before
    // b and W before x. Hidden files count, and the empty folder adds nothing.
    EXPECT_EQ(relative(dir.path(), list), QStringList({".hidden.mp4", "A.mp4", "b.mp4", "c.jpg", "W/3.mp4", "x/1.mp4",
                                                       "x/z.jpg", "x/y/2.mp4", "x/y/deeper/4.jpg"}));
}

TEST(ListFiles, ListIsEmptiedOnlyWithoutSubfolders) {
    QTemporaryDir dir;
    fx::writeFile(dir.filePath("a.mp4"));
    QStringList list{"kept"};
    // With subfolders asked for, results are appended and the return value is the length of the
    // whole list: "kept" plus a.mp4 is 2. The false before it asks for bare names instead of full
    // paths.
    EXPECT_EQ(files::listFiles(dir.path(), "*.mp4", list, false, true), 2);
    EXPECT_EQ(list, QStringList({"kept", "a.mp4"}));
    EXPECT_EQ(files::listFiles(dir.path(), "*.mp4", list, false, false), 1);
    EXPECT_EQ(list, QStringList({"a.mp4"}));
    // A missing folder adds nothing, yet the call returns 1 because a.mp4 is still in the list
    // from the call before. The next call uses the default arguments, which empty the list first,
    // hence 0.
    EXPECT_EQ(files::listFiles(dir.filePath("missing"), "*.*", list, true, true), 1);
    EXPECT_EQ(files::listFiles(dir.filePath("missing"), "*.*", list), 0);
}

TEST(ListFiles, Wildcards) {
    QTemporaryDir dir;
    for (const char* f : {"a.mp4", "B.MP4", "ab.mp4", "中.mp4", "noext", "x.tar.gz", "a.mp4.part"})
        fx::writeFile(dir.filePath(u(f)));
    struct Case {
        const char* patterns;
        QStringList expected;
    };
    // A pattern has to match the whole name, ignoring case, so "a" finds nothing. "*.*" and
    // "noext.*" also match a name without a dot. "?" stands for one character, not one byte, so it
    // takes 中. Spaces around "|" are dropped, and the order of the patterns outranks the order of
    // the names: "*.gz | a*" puts x.tar.gz before a.mp4. An empty pattern lists nothing.
    const QList<Case> cases = {
        {"*.mp4", {"a.mp4", "ab.mp4", "B.MP4", u("中.mp4")}},
        {"?.MP4", {"a.mp4", "B.MP4", u("中.mp4")}},
        {"*.*", {"a.mp4", "a.mp4.part", "ab.mp4", "B.MP4", "noext", "x.tar.gz", u("中.mp4")}},
        {"noext.*", {"noext"}},
        {"*.gz | a*", {"x.tar.gz", "a.mp4", "a.mp4.part", "ab.mp4"}},
        {"*b*.mp4", {"ab.mp4", "B.MP4"}},
        {"a", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        QStringList list;
        files::listFiles(dir.path(), c.patterns, list, false);
        EXPECT_EQ(list, c.expected) << c.patterns;
    }
}

// All the names here match "*.*", so it is the kind of entry alone that decides. A link to a file
// is listed like a file, while a link whose target is gone and a pipe are left out.
TEST(ListFiles, OnlyFilesAndNoLinkLoops) {
    QTemporaryDir dir;
    fx::writeFile(dir.filePath("sub/real.mp4"));
    ASSERT_EQ(::symlink("real.mp4", QFile::encodeName(dir.filePath("sub/link.mp4")).constData()), 0);
    ASSERT_EQ(::symlink("gone.mp4", QFile::encodeName(dir.filePath("sub/broken.mp4")).constData()), 0);
    // This link leads from sub back to the folder above it. Following it would find sub again
    // inside itself, without end.
    ASSERT_EQ(::symlink("..", QFile::encodeName(dir.filePath("sub/up")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("sub/pipe.mp4")).constData(), 0600), 0);
    QStringList list;
    files::listFiles(dir.path(), "*.*", list, true, true);
    EXPECT_EQ(relative(dir.path(), list), QStringList({"sub/link.mp4", "sub/real.mp4"}));
}

// "中文" in GBK, as a zip made on Windows leaves it in a name.
const QByteArray kGbkName("\xD6\xD0\xCE\xC4");

// Creates a file (or folder) under the raw byte path, beyond what QString can name.
void createRaw(const QByteArray& path, bool folder = false) {
    if (folder) {
        ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << path.constData();
        return;
    }
    const int fd = ::creat(path.constData(), 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
}

TEST(ListFiles, NamesThatAreNotUtf8AreSkippedAndEachIsNamedOnce) {
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    fx::writeFile(dir.filePath(u("好.txt")));
    fx::writeFile(dir.filePath("plain/a.txt"));
    fx::writeFile(dir.filePath("other/b.txt"));
    fx::writeFile(dir.filePath("deep/c.txt"));
    createRaw(root + "/" + kGbkName + ".txt");
    createRaw(root + "/plain/" + kGbkName + ".jpg");  // asked for by "*.*" only
    createRaw(root + "/other/" + kGbkName, true);     // a folder whose files cannot be reached
    createRaw(root + "/other/" + kGbkName + "/in.txt");
    createRaw(root + "/deep/\xFF\xFE.TXT");                          // no valid text at all
    createRaw(root + "/deep/" + u("长").toUtf8() + "\xB3\xA4.txt");  // valid UTF-8 beside stray bytes
    createRaw(root + "/deep/\xC0\xAF\xED\xA0\x80.txt");              // an overlong '/' and a surrogate

    QStringList notUtf8;
    // The valid names appear twice, once for each pattern, while a name that cannot be decoded
    // must be reported once however many patterns it matches.
    const QStringList list = files::listFiles(dir.path(), "*.txt|*.*", true, &notUtf8);  // each matches twice
    EXPECT_EQ(relative(dir.path(), list), QStringList({u("好.txt"), u("好.txt"), "deep/c.txt", "deep/c.txt",
                                                       "other/b.txt", "other/b.txt", "plain/a.txt", "plain/a.txt"}));
    // In a reported path each byte that is not valid UTF-8 is written as \x and two hex digits,
    // while valid text beside it, such as 长, stays readable. A folder is marked by a slash at its
    // end and stands for everything in it, so in.txt gets no entry of its own.
    QStringList shown = notUtf8,
                expected = QStringList(
                    {dir.filePath("\\xd6\\xd0\\xce\\xc4.txt"), dir.filePath("deep/\\xc0\\xaf\\xed\\xa0\\x80.txt"),
                     dir.filePath("deep/\\xff\\xfe.TXT"), dir.filePath("deep/") + u("长") + "\\xb3\\xa4.txt",
                     dir.filePath("other/\\xd6\\xd0\\xce\\xc4/"), dir.filePath("plain/\\xd6\\xd0\\xce\\xc4.jpg")});
    // Both sides are sorted because the order of the three bad names inside deep is not something
    // the test relies on.
    shown.sort();
    expected.sort();
    EXPECT_EQ(shown, expected);
    ASSERT_EQ(notUtf8.size(), 6);
    EXPECT_EQ(notUtf8[0], dir.filePath("\\xd6\\xd0\\xce\\xc4.txt"));  // depth first, as the files are listed
    // Position 4 follows from the walk: the root's own name is 0, the three in deep are 1 to 3,
    // then comes other, and plain is last at 5.
    EXPECT_EQ(notUtf8[4], dir.filePath("other/\\xd6\\xd0\\xce\\xc4/"));
    EXPECT_EQ(files::notUtf8Line(notUtf8[0]), u("文件名不是UTF-8编码（可能来自Windows压缩包），已跳过这个文件：") +
                                                  QDir::toNativeSeparators(dir.filePath("\\xd6\\xd0\\xce\\xc4.txt")));
    // The slash at the end of the entry selects the wording for a folder and is itself left out of
    // the message.
    EXPECT_EQ(files::notUtf8Line(notUtf8[4]), u("文件夹名不是UTF-8编码（可能来自Windows压缩包），已跳过这个文件夹：") +
                                                  QDir::toNativeSeparators(dir.filePath("other/\\xd6\\xd0\\xce\\xc4")));

    notUtf8.clear();
    files::listFiles(dir.filePath("other"), "*.txt", false, &notUtf8);  // without subfolders the folder does not matter
    // A folder that would not have been entered hides nothing from the caller, so it is not
    // reported.
    EXPECT_EQ(notUtf8, QStringList());
}

TEST(NaturalSort, Order) {
    struct Case {
        QStringList input;
        QStringList expected;
    };
    // Runs of digits compare by value, so x010 (10) comes before x0011 (11). x010 and x10 have the
    // same value, and the exact text decides, "0" before "1". The numbers with 20 and 21 digits do
    // not fit in 64 bits, so the comparison must not go through an integer type. Whole paths are
    // compared, so the folder ep9 comes before ep10 whatever the file names are.
    const QList<Case> cases = {
        {{"10.mp4", "2.mp4", "1.mp4"}, {"1.mp4", "2.mp4", "10.mp4"}},
        // case-insensitive; names equal that way in the order of their exact text, whatever the input order
        {{"b", "A", "a", "B"}, {"A", "a", "B", "b"}},
        {{"B", "b", "a", "A"}, {"A", "a", "B", "b"}},
        {{"x010", "x9", "x0011", "x10"}, {"x9", "x010", "x10", "x0011"}},
        {{"x10", "x010"}, {"x010", "x10"}},
        {{"a100000000000000000000", "a99999999999999999999"}, {"a99999999999999999999", "a100000000000000000000"}},
        {{"/m/ep10/b.mp4", "/m/ep9/z.mp4", "/m/ep9/a.mp4"}, {"/m/ep9/a.mp4", "/m/ep9/z.mp4", "/m/ep10/b.mp4"}},
        {{"ab", "a1", "a", "a-"}, {"a", "a-", "a1", "ab"}},
        {{u("第2集"), u("第10集"), u("第1集")}, {u("第1集"), u("第2集"), u("第10集")}},
    };
    for (const Case& c : cases) {
        QStringList list = c.input;
        files::naturalSort(list);
        EXPECT_EQ(list, c.expected) << c.input.join(' ').toStdString();
    }
}

// Checks that the sorted order and the pairwise comparison follow the same rule, on mixed strings
// with leading zeros, both cases and punctuation. The fixed seed makes a failure repeatable.
TEST(NaturalSort, AgreesWithNaturalCompare) {
    const char* parts[] = {"a", "B", "0", "07", "7", "12", "-", ".", "x", "中"};
    QRandomGenerator rng(7);
    QStringList list;
    for (int i = 0; i < 400; ++i) {
        QString s;
        // The upper bound is exclusive, so a string has 1 to 5 parts. Short strings can come up
        // more than once.
        for (int k = int(rng.bounded(1, 6)); k > 0; --k) s += u(parts[rng.bounded(int(std::size(parts)))]);
        list << s;
    }
    files::naturalSort(list);
    // Neighbours may compare as 0, since the list can hold the same string twice.
    for (qsizetype i = 1; i < list.size(); ++i)
        ASSERT_LE(files::naturalCompare(list[i - 1], list[i]), 0)
            << list[i - 1].toStdString() << " / " << list[i].toStdString();
    EXPECT_LT(files::naturalCompare("2.mp4", "10.mp4"), 0);
    EXPECT_GT(files::naturalCompare("b", "A"), 0);
    // Ignoring case the two are equal, so the exact text decides, and "A" (65) comes before "a"
    // (97). The result is 0 for identical text, which keeps the sorted order independent of the
    // input order.
    EXPECT_LT(files::naturalCompare("Ab", "aB"), 0);
    EXPECT_GT(files::naturalCompare("aB", "Ab"), 0);
    EXPECT_EQ(files::naturalCompare("aB", "aB"), 0);
}

TEST(PathParts, Cases) {
    struct Case {
        const char* path;
        const char* name;
        const char* nameWithExt;
        const char* ext;
    };
    // The extension starts at the last dot of the last path part: "b.c.mp4" splits into "b.c" and
    // ".mp4", and the dot in the folder "m.d" does not count. A path ending in a slash has no file
    // name, so all its parts are empty.
    const QList<Case> cases = {
        {"/m/b.c.mp4", "b.c", "b.c.mp4", ".mp4"},       {"/m/sub/", "", "", ""},
        {"/m.d/noext", "noext", "noext", ""},           {"plain.txt", "plain", "plain.txt", ".txt"},
        {"/素材/封面.jpg", "封面", "封面.jpg", ".jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(files::fileName(u(c.path)), u(c.name)) << c.path;
        EXPECT_EQ(files::fileName(u(c.path), true), u(c.nameWithExt)) << c.path;
        EXPECT_EQ(files::shownName(u(c.path)), u(c.nameWithExt)) << c.path;
        EXPECT_EQ(files::extension(u(c.path)), u(c.ext)) << c.path;
    }
    QTemporaryDir dir;
    // An existing folder is its own answer, with a slash at the end removed. Otherwise the last
    // part is cut off, and for that nothing on the path needs to exist.
    EXPECT_EQ(files::parentFolder(dir.path()), dir.path());
    EXPECT_EQ(files::parentFolder(dir.path() + "/"), dir.path());
    EXPECT_EQ(files::parentFolder(dir.filePath("nofile.mp4")), dir.path());
    EXPECT_EQ(files::parentFolder("/x/y/a.mp4"), "/x/y");
}

// Names from a user or a service must also survive a copy to a Windows computer or a phone.
TEST(UsableFileName, NamesAFileCanCarryEverywhere) {
    // Device names are recognised in any case, by the part before the first dot and without
    // trailing spaces, so "nul.tar" and "Aux " are refused. The superscript ¹ counts as a digit
    // after COM. COM0, COM10 and CON-1 are ordinary names.
    const QString device = u("名称是Windows的设备名（如CON、NUL、COM1）");
    const QString bidi = u("名称含有改变文字方向的控制字符");
    const QString endsBadly = u("名称以点或空格结尾");
    struct Case {
        QString name, suffix, problem;  // problem empty: usable
    };
    // The limit counts the UTF-8 bytes of name and suffix together: 83 characters of 3 bytes are
    // 249, "ab" makes 251 and ".mp4" 255, which still fits, and one letter more does not. A name
    // of nothing but dots and spaces counts as empty. The full-width colon is allowed, unlike the
    // ASCII characters that Windows forbids.
    const Case cases[] = {
        {u("夏日清凉"), ".mp4", {}},
        {u("Part 1： Intro"), ".mp4", {}},
        {"", ".mp4", u("名称为空")},
        {". .", ".mp4", u("名称为空")},
        {"a/b", ".mp4", u("名称无效")},
        {"why?", {}, u("名称无效")},
        {u("换\n行"), ".mp4", u("名称含有控制字符")},
        {u("制表\t符"), ".mp4", u("名称含有控制字符")},
        {u("乱") + QChar::ReplacementCharacter + u("码"), ".mp4", u("名称含有乱码（不是有效的UTF-8文字）")},
        {u("发票") + QChar(0x202E) + "gpj.exe", {}, bidi},
        {u("嵌入") + QChar(0x202A), ".mp4", bidi},
        {u("隔离") + QChar(0x2066) + "x" + QChar(0x2069), ".mp4", bidi},
        {u("零宽") + QChar(0x200B) + u("空格"), ".mp4", {}},  // shows nothing, reorders nothing
        {"CON", ".mp4", device},
        {"con", {}, device},
        {"nul.tar", ".gz", device},
        {"Aux ", ".mp4", device},
        {"PRN", ".jpg", device},
        {"com1", ".mp4", device},
        {"LPT9", ".mp4", device},
        {"COM" + QString(QChar(0x00B9)), ".mp4", device},
        {"CONOUT$", ".txt", device},
        {"COM10", ".mp4", {}},
        {"COM0", ".mp4", {}},
        {"CON-1", ".mp4", {}},
        {"xCON", ".mp4", {}},
        {u("结尾点."), {}, endsBadly},
        {u("结尾空格 "), {}, endsBadly},
        {u("结尾点."), ".mp4", {}},                       // the extension comes after it
        {QString(83, QChar(0x957F)) + "ab", ".mp4", {}},  // 255 bytes with the extension
        {QString(83, QChar(0x957F)) + "abc", ".mp4", u("名称超过255字节")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.name + c.suffix).toStdString());
        EXPECT_EQ(files::fileNameProblem(c.name, c.suffix), c.problem);
        // The yes-or-no form must agree with the message in each case, so a caller may use either
        // one.
        EXPECT_EQ(files::usableFileName(c.name, c.suffix), c.problem.isEmpty());
    }
}

TEST(GuardedMove, RefusesAndLeavesSourceInPlace) {
    QTemporaryDir dir;
    const QString src = fx::writeFile(dir.filePath("src.mp4"), "source");
    const QString existing = fx::writeFile(dir.filePath("taken.mp4"), "taken");
    // In order: a taken name, two relative paths, a folder that does not exist, a path without a
    // file name, the parent folder, and a line break in the name.
    QStringList targets = {existing,         "rel.mp4",          "sub/rel.mp4",           dir.filePath("missing/x.mp4"),
                           dir.path() + "/", dir.filePath(".."), dir.filePath("a\nb.mp4")};
    // Linux itself would accept these characters in a name. This move refuses them, whereas
    // movePlanned and moveBack take a name such as "新:标题?.mp4".
    for (QChar c : u("?\\<>*|:\"")) targets << dir.filePath(QStringLiteral("a%1b.mp4").arg(c));
    for (const QString& t : targets) {
        EXPECT_FALSE(files::guardedMove(src, t)) << t.toStdString();
        // The same source serves all the targets, so a single move that went through by mistake
        // would also spoil the rounds after it.
        EXPECT_EQ(fx::readFile(src), "source") << t.toStdString();
    }
    EXPECT_EQ(fx::readFile(existing), "taken");
    EXPECT_EQ(fx::tree(dir.path()), QStringList({"src.mp4", "taken.mp4"}));
    EXPECT_FALSE(files::guardedMove(dir.filePath("gone.mp4"), dir.filePath("new.mp4")));
}

TEST(GuardedMove, MovesToFreeName) {
    QTemporaryDir dir;
    const QString src = fx::writeFile(dir.filePath("old.mp4"), "video");
    // The move does not create folders, so the target's folder has to be there beforehand.
    QDir(dir.path()).mkdir("out");
    const QString target = dir.filePath(u("out/新标题（1）.mp4"));
    EXPECT_TRUE(files::guardedMove(src, target));
    EXPECT_FALSE(fx::exists(src));
    EXPECT_EQ(fx::readFile(target), "video");
}

// The moves of plans and of undo take any name the file system takes (a name the user could not type,
// such as one with a colon, came from disk), and nothing it does not; neither ever overwrites.
TEST(MovePlannedAndBack, OnlyTheFileSystemsLimits) {
    QTemporaryDir dir;
    const QString taken = fx::writeFile(dir.filePath("taken.mp4"), "taken");
    // Here the name is measured as a whole: 85 characters of 3 bytes are exactly 255 bytes and
    // pass, and one more "a" makes 256. The text for a taken name comes from the system and can
    // depend on the language set, so it is computed rather than written out.
    const struct {
        QString target;
        QString reason;  // empty: moved
    } cases[] = {
        {dir.filePath(u("新:标题?.mp4")), {}},
        {dir.filePath(QString(85, QChar(0x957F))), {}},  // 255 bytes
        {dir.filePath(QString(85, QChar(0x957F)) + u'a'), u("文件名超过255字节")},
        {dir.filePath(".."), u("文件名无效")},
        {dir.path() + "/", u("文件名无效")},
        {"rel.mp4", u("文件名无效")},
        {dir.filePath(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), u("文件名无效")},
        {taken, qt_error_string(EEXIST)},
    };
    // Both functions go through the same table, which holds them to the same limits and the same
    // messages.
    for (const auto& move : {files::movePlanned, files::moveBack}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.target.toStdString());
            // Written anew for each case, because a move that succeeds takes the source away.
            const QString src = fx::writeFile(dir.filePath("src.mp4"), "source");
            QString reason;
            EXPECT_EQ(move(src, c.target, &reason), c.reason.isEmpty());
            EXPECT_EQ(reason, c.reason);
            if (c.reason.isEmpty()) {
                EXPECT_EQ(fx::readFile(c.target), "source");
                // Frees the name again, or the second function would find it taken by the first
                // one's result.
                QFile::remove(c.target);
            } else {
                EXPECT_EQ(fx::readFile(src), "source");
            }
        }
    }
    EXPECT_EQ(fx::readFile(taken), "taken");
}

TEST(PlainMove, NeverOverwrites) {
    QTemporaryDir dir;
    const QString a = fx::writeFile(dir.filePath("a"), "a");
    const QString b = fx::writeFile(dir.filePath("b"), "b");
    // A bare rename() on Linux silently replaces an existing target, so the refusal has to be made
    // by plainMove.
    EXPECT_FALSE(files::plainMove(a, b));
    EXPECT_EQ(fx::readFile(a), "a");
    EXPECT_EQ(fx::readFile(b), "b");
    EXPECT_TRUE(files::plainMove(a, dir.filePath("c")));
    EXPECT_EQ(fx::tree(dir.path()), QStringList({"b", "c"}));
}

// A move between two file systems copies and removes; it must still refuse a taken name and
// leave no temporary file behind.
TEST(GuardedMove, AcrossFileSystems) {
    QTemporaryDir here;
    QTemporaryDir there(QStringLiteral("/dev/shm/zelvor-test-XXXXXX"));
    struct stat a, b;
    // Without two different devices an ordinary rename would do and the copying would go untested,
    // so the test is skipped. The order matters: a and b are compared only after both stat calls
    // have filled them.
    if (!there.isValid() || ::stat("/dev/shm", &b) != 0 || ::stat(QFile::encodeName(here.path()), &a) != 0 ||
        a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs /dev/shm on its own file system";

    const QByteArray data(3 << 20, 'v');
    const QString src = fx::writeFile(there.filePath("clip.mp4"), data);
    ::chmod(QFile::encodeName(src), 0640);
    // A mode and a time that a freshly created file would not have, so the checks below can tell
    // whether the copy carried them over. Whole seconds keep a file system with coarse times from
    // causing a difference.
    const QDateTime mtime = QDateTime::fromSecsSinceEpoch(1600000000);
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(mtime, QFileDevice::FileModificationTime));
    }
    const QString taken = fx::writeFile(here.filePath("taken.mp4"), "taken");
    EXPECT_FALSE(files::guardedMove(src, taken));
    EXPECT_EQ(fx::readFile(taken), "taken");
    // A refused move must not leave a partly copied file beside the taken name either.
    EXPECT_EQ(fx::tree(here.path()), QStringList({"taken.mp4"}));

    const QString target = here.filePath("clip.mp4");
    EXPECT_TRUE(files::guardedMove(src, target));
    EXPECT_FALSE(fx::exists(src));
    EXPECT_EQ(fx::readFile(target), data);
    EXPECT_EQ(QFileInfo(target).lastModified(), mtime);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The mask 07777 also covers the set-id and sticky bits, so a copy that gained one of them
    // would fail here.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(fx::tree(here.path()), QStringList({"clip.mp4", "taken.mp4"}));
}

TEST(WriteNewFile, WritesWholeOrNothingAndNeverOver) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u("输出.txt"));
    EXPECT_TRUE(files::writeNewFile(path, "first"));
    // The second call must neither replace nor extend the file, which still reads "first" below.
    EXPECT_FALSE(files::writeNewFile(path, "second"));
    EXPECT_FALSE(files::writeNewFile(dir.filePath("missing/x.txt"), "x"));
    EXPECT_EQ(fx::readFile(path), "first");
    EXPECT_EQ(fx::tree(dir.path()), QStringList({u("输出.txt")}));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The umask can only be read by setting a new one, so it is 0 for a moment and put back at
    // once. It belongs to the whole process.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With the common mask 022 this expects 0644. A file made by mkstemp and merely renamed would
    // still be 0600.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);  // an ordinary file, not a private temporary
}

// A link is never a regular file, and a path reached through a linked folder is the same entry; each
// name of a hard-linked file is its own entry.
TEST(FileIdentity, RegularFilesAndEntries) {
    QTemporaryDir dir;
    const QString file = fx::writeFile(dir.filePath(u("图/a.jpg")), "x");
    const QString viaLink = dir.filePath(u("链接/a.jpg")), link = dir.filePath(u("图/link.jpg"));
    const QString hard = dir.filePath(u("图/hard.jpg"));
    // Link targets are relative to the folder the link is in, so both links stay inside the
    // temporary folder.
    ASSERT_EQ(::symlink("图", QFile::encodeName(dir.filePath(u("链接"))).constData()), 0);
    ASSERT_EQ(::symlink("a.jpg", QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(hard).constData()), 0);

    EXPECT_TRUE(files::isRegularFile(file));
    EXPECT_TRUE(files::isRegularFile(viaLink));  // the file itself, through a linked folder
    EXPECT_FALSE(files::isRegularFile(link));
    EXPECT_FALSE(files::isRegularFile(dir.filePath(u("图"))));
    EXPECT_FALSE(files::isRegularFile(dir.filePath(u("图/missing.jpg"))));

    EXPECT_FALSE(files::entryKey(file).isEmpty());
    EXPECT_EQ(files::entryKey(viaLink), files::entryKey(file));
    // Both names share one device and inode number, so a key made of those alone would treat them
    // as the same entry.
    EXPECT_NE(files::entryKey(hard), files::entryKey(file));
    EXPECT_NE(files::entryKey(link), files::entryKey(file));
    // A path whose folder cannot be found has an empty key. Two such paths would compare as equal,
    // so a match means something only when the key is not empty.
    EXPECT_TRUE(files::entryKey(dir.filePath(u("missing/a.jpg"))).isEmpty());
}

// The file is replaced whole or not at all, under a short temporary name; a link is refused and stays.
TEST(ReplaceFile, WholeOrNothingAndNeverThroughALink) {
    QTemporaryDir dir;
    // 255 bytes is the longest name common Linux file systems take, so a temporary named by adding
    // anything to this one could not be created.
    const QString longName = dir.filePath(QString(255, u'n'));
    fx::writeFile(longName, "old");
    ASSERT_TRUE(QFile::setPermissions(longName, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // Read back instead of reusing the flags set above, because QFile::permissions also reports
    // the User flags beside the Owner ones.
    const QFileDevice::Permissions before = QFile::permissions(longName);
    QString why;
    EXPECT_TRUE(files::replaceFile(longName, "new", &why)) << why.toStdString();
    EXPECT_EQ(fx::readFile(longName), "new");
    EXPECT_EQ(QFile::permissions(longName), before);

    const QString outside = fx::writeFile(dir.filePath(u("elsewhere/outside.txt")), "outside");
    const QString link = dir.filePath(u("link.txt"));
    ASSERT_EQ(::symlink("elsewhere/outside.txt", QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(files::replaceFile(link, "new", &why));
    EXPECT_EQ(why, u("不是普通文件"));
    EXPECT_FALSE(files::replaceFile(dir.filePath(u("missing.txt")), "new"));
    // Two mistakes are told apart here: writing through the link would change this file, and
    // renaming over the link would turn the link into a plain file.
    EXPECT_EQ(fx::readFile(outside), "outside");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(fx::tree(dir.path()), QStringList({u("elsewhere/outside.txt"), u("link.txt"), QString(255, u'n')}));
}

// A name counts as ours when the prefix is followed by exactly six letters or digits.
// ".zelvor-move-held01" has that shape too, so only its lock keeps it.
TEST(RemoveStaleTemporaries, RemovesOnlyOurOwnThatNoOneHolds) {
    QTemporaryDir dir;
    for (const char* f :
         {".zelvor-move-Ab12Cd", "sub/.zelvor-move-x1y2z3", "sub/deeper/.zelvor-move-000000", ".zelvor-move-held01",
          ".zelvor-move-long-name", ".zelvor-move-", "zelvor-move-Ab12Cd", "sub/keep.txt"})
        fx::writeFile(dir.filePath(f), "partial");
    QDir(dir.path()).mkpath(".zelvor-move-folder");
    // A move or write in progress holds its temporary locked.
    const int held = ::open(QFile::encodeName(dir.filePath(".zelvor-move-held01")).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    // A flock lock belongs to this opening of the file, not to the process, so a second opening in
    // the same process is refused as well. That is what lets one test play both the holder and the
    // cleaner.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Without subfolders only ".zelvor-move-Ab12Cd" goes. The second call finds the other two, in
    // sub and in sub/deeper.
    EXPECT_EQ(files::removeStaleTemporaries(dir.path(), false), 1);
    EXPECT_EQ(files::removeStaleTemporaries(dir.path(), true), 2);
    ::close(held);
    EXPECT_EQ(fx::tree(dir.path()), QStringList({".zelvor-move-", ".zelvor-move-held01", ".zelvor-move-long-name",
                                                 "sub/keep.txt", "zelvor-move-Ab12Cd"}));
    // The tree above lists files only, so the folder has to be checked separately.
    EXPECT_TRUE(QFileInfo(dir.filePath(".zelvor-move-folder")).isDir());
    EXPECT_EQ(files::removeStaleTemporaries(dir.filePath("missing"), true), 0);
}

// Another kind of temporary (prefix, eight letters, an extension): only its own names, and with a
// time given only those last written before it.
TEST(RemoveStaleTemporaries, OtherKindsByNameAndAge) {
    const files::TemporaryNames parts{".~zelvor-part-", 8, 8, true};
    // After the prefix come exactly eight letters or digits, one dot and an extension that is not
    // empty. Seven characters, a hyphen among them, a second extension or text before the prefix
    // make it somebody else's file.
    struct Case {
        const char* name;
        bool ours;
    } cases[] = {
        {".~zelvor-part-abcdefgh.mp4", true},  {".~zelvor-part-ABCD1234.jpg", true},
        {".~zelvor-part-abcdefgh", false},     {".~zelvor-part-abcdefgh.", false},
        {".~zelvor-part-abcdefg.mp4", false},  {".~zelvor-part-abcdefgh.mp4.txt", false},
        {".~zelvor-part-abc-efgh.mp4", false}, {"my.~zelvor-part-abcdefgh.mp4", false},
    };
    QTemporaryDir dir;
    // The files that are not ours get this age too, so it is their name and not their time that
    // saves them.
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    QStringList kept;
    for (const Case& c : cases) {
        EXPECT_EQ(parts.matches(c.name), c.ours) << c.name;
        QFile f(fx::writeFile(dir.filePath(c.name), "partial"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(hourAgo, QFileDevice::FileModificationTime));
        if (!c.ours) kept << c.name;
    }
    // "written1" has eight characters and the right shape, so this file stays only because it was
    // written after the cut-off.
    kept << fx::writeFile(dir.filePath(".~zelvor-part-written1.mp4"), "being written").mid(dir.path().size() + 1);
    kept.sort();
    // The cut-off is one minute ago: the two matching files are an hour old and go, while the one
    // just written is newer and stays.
    EXPECT_EQ(files::removeStaleTemporaries(dir.path(), parts, false, QDateTime::currentDateTime().addSecs(-60)), 2);
    EXPECT_EQ(fx::tree(dir.path()), kept);
}

TEST(HeldTemporary, OnlyThoseNobodyHoldsAreRemovedAndOnlyByTheirExactShape) {
    QTemporaryDir dir;
    const QString prefix = QStringLiteral(".~zelvor-part-");
    // The shape here differs from TemporaryNames above: exactly eight lower-case letters, then
    // either nothing or a dot and whatever follows, so ".a.b" is accepted.
    const QStringList leftovers = {".~zelvor-part-abcdefgh.mp4", ".~zelvor-part-qwertyui", ".~zelvor-part-zxcvbnmq.a.b",
                                   "sub/.~zelvor-part-abcdefgh.jpg"};
    // Each of these breaks the shape in one place: too few or too many letters, capitals, text
    // right after the letters, a changed start or another prefix.
    const QStringList alike = {".~zelvor-part-mine.mp4",     ".~zelvor-part-abcdefgh-copy.mp4",
                               ".~zelvor-part-ABCDEFGH.mp4", ".~zelvor-part-abcdefghi.mp4",
                               "~zelvor-part-abcdefgh.mp4",  "x.~zelvor-part-abcdefgh.mp4",
                               ".zelvor-move-Ab12Cd",        "sub/.~zelvor-part-abc.jpg"};
    for (const QString& f : leftovers + alike) fx::writeFile(dir.filePath(f), "partial");
    // A folder with a fitting name, which must survive the cleaning.
    QDir(dir.path()).mkpath(".~zelvor-part-folderxx");
    QString heldPath;
    {
        const files::HeldTemporary held(dir.path(), prefix, QStringLiteral(".mp4"));
        heldPath = held.path();
        ASSERT_TRUE(QFileInfo(heldPath).isFile());
        EXPECT_TRUE(
            QRegularExpression(R"(^\.~zelvor-part-[a-z]{8}\.mp4$)").match(QFileInfo(heldPath).fileName()).hasMatch())
            << heldPath.toStdString();
        // Three leftovers lie in the folder itself and the fourth in sub, so asking for subfolders
        // afterwards finds 1 more.
        EXPECT_EQ(files::removeUnheldTemporaries(dir.path(), prefix, false), 3);
        EXPECT_EQ(files::removeUnheldTemporaries(dir.path(), prefix, true), 1);
        EXPECT_TRUE(QFileInfo(heldPath).isFile());  // a running job's own stays
    }
    QStringList kept = alike;
    kept.sort();
    QStringList withHeld = kept;
    withHeld << QFileInfo(heldPath).fileName();
    withHeld.sort();
    // The end of the block above released the temporary but did not delete it: its file is still
    // listed here, and the next call removes it as a leftover.
    EXPECT_EQ(fx::tree(dir.path()), withHeld);
    // Once its job is done with it, nobody holds it any more.
    EXPECT_EQ(files::removeUnheldTemporaries(dir.path(), prefix, true), 1);
    EXPECT_EQ(fx::tree(dir.path()), kept);
    EXPECT_TRUE(QFileInfo(dir.filePath(".~zelvor-part-folderxx")).isDir());
}

TEST(Recycle, MovesToTrashOfTheUser) {
    QTemporaryDir dir;
    // The trash goes inside the temp folder, never the real one of whoever runs the tests.
    const QByteArray oldHome = qgetenv("HOME"), oldData = qgetenv("XDG_DATA_HOME");
    // qgetenv returns an empty value both for an unset variable and for an empty one, so whether
    // it was set has to be remembered separately.
    const bool hadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("HOME", QFile::encodeName(dir.filePath("home")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("home/.local/share")));
    QDir().mkpath(dir.filePath("home/.local/share"));
    const QString file = fx::writeFile(dir.filePath("work/used.mp4"), "x");
    // The results are stored and checked only once the environment is back. An ASSERT failing in
    // between would return early and leave the changed HOME to the tests that follow.
    const bool moved = files::recycle(file);
    const bool missing = files::recycle(dir.filePath("work/none.mp4"));
    qputenv("HOME", oldHome);
    if (hadData)
        qputenv("XDG_DATA_HOME", oldData);
    else
        qunsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(moved);
    EXPECT_FALSE(fx::exists(file));
    // The trashed file keeps its own name but not its folder work.
    EXPECT_EQ(fx::tree(dir.filePath("home/.local/share/Trash/files")), QStringList({"used.mp4"}));
    EXPECT_FALSE(missing);
}

}  // namespace

// What a folder box holds, read one way for every job: a pasted address of this computer is its
// folder; what names no folder of it, or no full path, is said.
TEST(FolderFromTyped, EveryBoxReadsAFolderTheSameWay) {
    const QString home = QDir::homePath();
    const QString example = QDir::toNativeSeparators(home + QStringLiteral("/素材"));
    // None of these folders is created, so the answer has to come from the text alone. Spaces
    // around it and a pair of quotes are removed, ".." is resolved, and percent codes in a file
    // address are decoded. A file address with no host or with localhost is this computer. "~" is
    // the home folder, but "~user" is not looked up. An empty box is no mistake: both the folder
    // and the message stay empty.
    const struct {
        QString typed, folder, why;
    } cases[] = {
        {"/tmp/素材/", "/tmp/素材", ""},
        {"  /tmp/a/../素材  ", "/tmp/素材", ""},
        {"\"/tmp/带 空格\"", "/tmp/带 空格", ""},
        {"'/tmp/带 空格'", "/tmp/带 空格", ""},
        {"file:///tmp/%E7%B4%A0%E6%9D%90", "/tmp/素材", ""},
        {"file://localhost/tmp/x", "/tmp/x", ""},
        {"FILE:///tmp/x", "/tmp/x", ""},
        {"~", home, ""},
        {"~/素材", home + "/素材", ""},
        {"", "", ""},
        {"   ", "", ""},
        {"file://nas/share/素材", "", "素材目录是其他电脑上的地址，只能处理本机的文件夹：file://nas/share/素材"},
        {"smb://nas/share", "", "素材目录是一个网址，只能处理本机的文件夹：smb://nas/share"},
        {"https://example.com/a", "", "素材目录是一个网址，只能处理本机的文件夹：https://example.com/a"},
        {"素材", "", "素材目录不是完整的路径，请填写从根目录开始的文件夹（例如 " + example + "）：素材"},
        {"./素材", "", "素材目录不是完整的路径，请填写从根目录开始的文件夹（例如 " + example + "）：./素材"},
        {"~user/x", "", "素材目录不是完整的路径，请填写从根目录开始的文件夹（例如 " + example + "）：~user/x"},
    };
    for (const auto& c : cases) {
        // Starts out filled, so a call that succeeds has to clear the message and not just leave
        // it alone.
        QString why = QStringLiteral("left from before");
        EXPECT_EQ(files::folderFromTyped(c.typed, QStringLiteral("素材目录"), &why), c.folder) << c.typed.toStdString();
        EXPECT_EQ(why, c.why) << c.typed.toStdString();
    }
}
