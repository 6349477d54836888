// The floors of src/: every include from one folder into another is an edge that src/floors.txt allows,
// and that list only ever points down. Read from the sources, so an include inside a branch this build
// does not compile (the Windows one) is checked too.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "support/fixtures.h"

namespace {
struct Floors {
    QStringList order;                    // the folders, top floor first
    QHash<QString, QStringList> allowed;  // folder -> the folders it may include
    QStringList problems;                 // what is wrong with the list itself
};

// Reads the list: "folder: other other ..." a line, '#' comments and blank lines left out.
Floors readFloors(const QString& text) {
    Floors f;
    const QStringList lines = text.split(u'\n');
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].section(u'#', 0, 0).trimmed();
        if (line.isEmpty()) continue;
        const qsizetype colon = line.indexOf(u':');
        const QString folder = line.left(colon).trimmed();
        if (colon <= 0 || folder.contains(u' ')) {
            f.problems << QStringLiteral("floors.txt:%1: not \"folder: folders it may include\"").arg(n + 1);
            continue;
        }
        if (f.allowed.contains(folder)) f.problems << QStringLiteral("floors.txt:%1: %2 again").arg(n + 1).arg(folder);
        f.order << folder;
        f.allowed[folder] = line.mid(colon + 1).split(u' ', Qt::SkipEmptyParts);
    }
    // Each folder names only folders of lines further down: the list has floors, and no edge runs up.
    for (qsizetype i = 0; i < f.order.size(); ++i)
        for (const QString& to : f.allowed[f.order[i]]) {
            const qsizetype at = f.order.indexOf(to);
            if (at < 0)
                f.problems << QStringLiteral("floors.txt: %1 -> %2, but %2 has no line").arg(f.order[i], to);
            else if (at <= i)
                f.problems << QStringLiteral("floors.txt: %1 -> %2 runs up or sideways (%2 is not on a line below %1)")
                                  .arg(f.order[i], to);
        }
    return f;
}

// Every include under srcRoot against the floors: "src/FILE:LINE: A -> B ..." for each that is not
// allowed, and a line for each folder the list leaves out.
QStringList floorViolations(const QString& srcRoot, const Floors& floors) {
    QStringList out = floors.problems;
    const QStringList folders = QDir(srcRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& folder : folders)
        if (!floors.allowed.contains(folder)) out << QStringLiteral("floors.txt: no line for src/%1/").arg(folder);
    for (const QString& folder : floors.order)
        if (!folders.contains(folder)) out << QStringLiteral("floors.txt: no folder src/%1/").arg(folder);

    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*([<"])([^">]+)[">])"));
    QDirIterator it(srcRoot, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) files << it.next();
    files.sort();
    for (const QString& path : std::as_const(files)) {
        const QString rel = QDir(srcRoot).relativeFilePath(path);
        const QString from = rel.section(u'/', 0, 0);
        const QStringList lines = QString::fromUtf8(fx::readFile(path)).split(u'\n');
        for (int n = 0; n < lines.size(); ++n) {
            const QRegularExpressionMatch m = include.match(lines[n]);
            if (!m.hasMatch()) continue;
            const QString target = m.captured(2);
            const QString to = target.section(u'/', 0, 0);
            const bool ours = target.contains(u'/') && folders.contains(to);
            const QString where = QStringLiteral("src/%1:%2: ").arg(rel).arg(n + 1);
            if (m.captured(1) == u"\"" && !ours) {
                out << where + QStringLiteral("\"%1\" is not rooted at src/ (write \"folder/%1\")").arg(target);
                continue;
            }
            if (!ours) continue;  // a library's header
            if (!QFileInfo::exists(srcRoot + u'/' + target)) {
                out << where + QStringLiteral("src/%1 does not exist").arg(target);
                continue;
            }
            const QStringList allowed = floors.allowed.value(from);
            if (to == from || allowed.contains(to)) continue;
            const QString list = allowed.isEmpty() ? QStringLiteral("%1 includes no other folder").arg(from)
                                                   : QStringLiteral("%1 may include %2").arg(from, allowed.join(u' '));
            out << where + QStringLiteral("%1 -> %2 is not an allowed edge (src/floors.txt: %3)").arg(from, to, list);
        }
    }
    return out;
}

QString sourceRoot() {
    return QStringLiteral(ZELVOR_SOURCE_DIR "/src");
}
}  // namespace

TEST(Floors, EveryIncludeUnderSrcIsAnAllowedEdge) {
    const Floors floors = readFloors(QString::fromUtf8(fx::readFile(sourceRoot() + QStringLiteral("/floors.txt"))));
    ASSERT_FALSE(floors.order.isEmpty());
    for (const QString& v : floorViolations(sourceRoot(), floors)) ADD_FAILURE() << v.toStdString();
}

// The check itself, on a small tree of its own: each include below is the one line of its file.
TEST(Floors, IncludesThatRunUpOrSidewaysAreFound) {
    const QString floorsText = QStringLiteral(
        "# a comment\n"
        "top:    low base\n"
        "low:    base   # after a line too\n"
        "side:   base\n"
        "base:\n");
    const struct {
        const char* file;
        const char* line;
        const char* expected;  // empty: allowed
    } cases[] = {
        {"top/a.cpp", "#include \"low/x.h\"", ""},
        {"top/b.cpp", "#include \"top/y.h\"", ""},
        {"low/c.cpp", "#include <vector>", ""},
        {"low/d.cpp", "  #  include \"base/z.h\"  // spaced", ""},
        {"base/e.cpp", "#include \"top/y.h\"",
         "src/base/e.cpp:1: base -> top is not an allowed edge (src/floors.txt: base includes no other folder)"},
        {"low/f.cpp", "#include \"side/w.h\"",
         "src/low/f.cpp:1: low -> side is not an allowed edge (src/floors.txt: low may include base)"},
        {"low/g.cpp", "#include <top/y.h>",
         "src/low/g.cpp:1: low -> top is not an allowed edge (src/floors.txt: low may include base)"},
        {"top/h.cpp", "#include \"x.h\"", "src/top/h.cpp:1: \"x.h\" is not rooted at src/ (write \"folder/x.h\")"},
        {"top/i.cpp", "#include \"low/gone.h\"", "src/top/i.cpp:1: src/low/gone.h does not exist"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* header : {"top/y.h", "low/x.h", "side/w.h", "base/z.h"})
        fx::writeFile(dir.filePath(QString::fromLatin1(header)));
    QStringList expected;
    for (const auto& c : cases) {
        fx::writeFile(dir.filePath(QString::fromUtf8(c.file)), QByteArray(c.line) + '\n');
        if (*c.expected) expected << QString::fromUtf8(c.expected);
    }
    EXPECT_EQ(floorViolations(dir.path(), readFloors(floorsText)), expected);
}

// The list itself, over a tree of the folders top/ and low/.
TEST(Floors, AListWithoutFloorsIsFound) {
    const struct {
        const char* floors;
        const char* expected;
    } cases[] = {
        {"top: low\nlow:\n", ""},
        {"top: low\nlow: top\n", "floors.txt: low -> top runs up or sideways (top is not on a line below low)"},
        {"top: low top\nlow:\n", "floors.txt: top -> top runs up or sideways (top is not on a line below top)"},
        {"top: low\nlow:\nlow:\n", "floors.txt:3: low again"},
        {"top: low base\nlow:\n", "floors.txt: top -> base, but base has no line"},
        {"top:\n", "floors.txt: no line for src/low/"},
        {"top:\nlow:\ngone:\n", "floors.txt: no folder src/gone/"},
        {"top low\nlow:\n", "floors.txt:1: not \"folder: folders it may include\""},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    fx::writeFile(dir.filePath(QStringLiteral("top/a.h")));
    fx::writeFile(dir.filePath(QStringLiteral("low/b.h")));
    for (const auto& c : cases) {
        const QStringList found = floorViolations(dir.path(), readFloors(QString::fromUtf8(c.floors)));
        const QStringList expected = *c.expected ? QStringList{QString::fromUtf8(c.expected)} : QStringList();
        // A malformed line also leaves its folder without a line.
        EXPECT_EQ(found.mid(0, 1), expected) << c.floors << found.join(u'\n').toStdString();
    }
}
