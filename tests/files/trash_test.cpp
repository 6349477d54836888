// The desktop trash: names that always fit, notes that restore every name, the trash of another disk.
#include "files/trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>

#include "files/files.h"
#include "support/fixtures.h"
#include "support/mounts.h"

namespace {
// A home of the test's own, so the trash of whoever runs the tests is never touched.
struct Home {
    QTemporaryDir dir;
    fx::EnvVar home{"HOME", dir.path() + QStringLiteral("/home")};
    fx::EnvVar data{"XDG_DATA_HOME", dir.path() + QStringLiteral("/home/.local/share")};
    QString trash() const { return dir.path() + QStringLiteral("/home/.local/share/Trash"); }
    QString at(const QString& rel) const { return dir.path() + u'/' + rel; }
};

// The note a trash keeps beside files/NAME, read the way a file manager reads it.
struct Note {
    bool ok = false;
    QByteArray path;  // Path= as written
    QByteArray date;  // DeletionDate= as written
};
Note noteOf(const QString& location) {
    const QFileInfo f(location);
    const QString info =
        f.dir().absolutePath() + QStringLiteral("/../info/") + f.fileName() + QStringLiteral(".trashinfo");
    const QList<QByteArray> lines = fx::readFile(info).split('\n');
    Note n;
    n.ok = !lines.isEmpty() && lines[0] == "[Trash Info]";
    for (const QByteArray& line : lines) {
        if (line.startsWith("Path=")) n.path = line.mid(5);
        if (line.startsWith("DeletionDate=")) n.date = line.mid(13);
    }
    return n;
}

bool onlyEscapedOrUnreserved(const QByteArray& encoded) {
    static const QRegularExpression shape(QStringLiteral("^([A-Za-z0-9._~/-]|%[0-9A-F]{2})*$"));
    return shape.match(QString::fromLatin1(encoded)).hasMatch();
}

QByteArray han(int n) {
    return QByteArray("长").repeated(n);
}

TEST(Trash, EveryNameGoesToTheHomeTrashUnderANameThatFitsAndItsNoteRestoresIt) {
    const struct Case {
        QByteArray name;
        int times;  // trashed this often, a new file of that name each time
    } cases[] = {
        {"a%20b.jpg", 1},
        {"a b.jpg", 1},
        {"#1 100%.jpg", 1},
        {"长城 封面.png", 1},
        {han(82) + "x.jpg", 2},              // 251 bytes
        {han(83) + "xx.jpg", 2},             // 255 bytes
        {QByteArray(251, 'a') + ".jpg", 2},  // 255 bytes
        {han(60) + "." + han(12), 1},        // an "extension" too long to be one
        {"same.jpg", 3},
        {".hidden", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        Home h;
        const QString original = h.at(QStringLiteral("work/") + QString::fromUtf8(c.name));
        const QByteArray ext =
            c.name.contains("长.") ? QByteArray() : c.name.mid(qMax(0, int(c.name.lastIndexOf('.'))));
        QStringList seen;
        for (int k = 1; k <= c.times; ++k) {
            fx::writeFile(original, QByteArray::number(k));
            QString location, reason;
            ASSERT_TRUE(files::trash::moveToTrash(original, &location, &reason)) << reason.toStdString();
            EXPECT_FALSE(fx::exists(original));
            EXPECT_EQ(fx::readFile(location), QByteArray::number(k));
            EXPECT_EQ(QFileInfo(location).absolutePath(), h.trash() + QStringLiteral("/files"));
            // A name the file system takes with ".trashinfo", cut on a character, keeping the extension.
            const QByteArray name = QFile::encodeName(QFileInfo(location).fileName());
            EXPECT_LE(name.size() + 10, 255);
            EXPECT_EQ(QString::fromUtf8(name).toUtf8(), name);
            if (!c.name.startsWith('.')) {
                EXPECT_TRUE(name.endsWith(ext)) << name.toStdString();
            }
            EXPECT_FALSE(seen.contains(location));
            seen << location;

            const Note note = noteOf(location);
            EXPECT_TRUE(note.ok);
            EXPECT_TRUE(onlyEscapedOrUnreserved(note.path)) << note.path.toStdString();
            EXPECT_EQ(QByteArray::fromPercentEncoding(note.path), QFile::encodeName(original));
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                            .match(QString::fromLatin1(note.date))
                            .hasMatch())
                << note.date.toStdString();
            EXPECT_LE(qAbs(QDateTime::fromString(QString::fromLatin1(note.date), Qt::ISODate)
                               .secsTo(QDateTime::currentDateTime())),
                      120);
            const files::trash::Info read = files::trash::readInfo(
                {h.trash(), h.at(QStringLiteral("home/.local/share"))}, files::trash::infoFileOf(location));
            EXPECT_EQ(read.path, original);
        }
        EXPECT_EQ(fx::tree(h.trash() + QStringLiteral("/info")).size(), c.times);
    }
}

TEST(Trash, ANameIsCutOnACharacterAndKeepsItsExtension) {
    const struct Case {
        QByteArray name;
        int n;
        QByteArray expected;
    } cases[] = {
        {"a.jpg", 1, "a.jpg"},
        {"a.jpg", 2, "a 2.jpg"},
        {"README", 1000, "README 1000"},
        {QByteArray(245, 'a'), 1, QByteArray(245, 'a')},
        {QByteArray(246, 'a'), 1, QByteArray(245, 'a')},
        {QByteArray(241, 'a') + ".jpg", 2, QByteArray(239, 'a') + " 2.jpg"},
        {han(82) + "x.jpg", 1, han(80) + ".jpg"},  // 240 bytes would cut a character: 80 of them fit
        {han(82) + "x.jpg", 3, han(79) + " 3.jpg"},
        {QByteArray(200, 'b') + "." + QByteArray(40, 'e'), 2, QByteArray(200, 'b') + "." + QByteArray(40, 'e') + " 2"},
    };
    for (const Case& c : cases) {
        const QByteArray got = files::trash::trashName(c.name, c.n);
        EXPECT_EQ(got, c.expected) << c.name.toStdString() << " #" << c.n;
        EXPECT_LE(got.size(), files::trash::kMaxNameBytes);
    }
}

// A name taken by a file without its note is passed over, and the note made for it goes again; past
// the last counter the file stays where it was, with a reason.
TEST(Trash, TakenNamesArePassedOverAFixedNumberOfTimes) {
    Home h;
    fx::writeFile(h.trash() + QStringLiteral("/files/same.jpg"), "orphan");
    const QString original = fx::writeFile(h.at(QStringLiteral("work/same.jpg")), "x");
    QString location;
    ASSERT_TRUE(files::trash::moveToTrash(original, &location));
    EXPECT_EQ(QFileInfo(location).fileName(), QStringLiteral("same 2.jpg"));
    EXPECT_EQ(fx::tree(h.trash() + QStringLiteral("/info")), QStringList{QStringLiteral("same 2.jpg.trashinfo")});

    for (int n = 3; n <= files::trash::kMaxTries; ++n)
        fx::writeFile(h.trash() + QStringLiteral("/info/same %1.jpg.trashinfo").arg(n), "[Trash Info]\n");
    fx::writeFile(h.trash() + QStringLiteral("/info/same.jpg.trashinfo"), "[Trash Info]\n");
    fx::writeFile(original, "y");
    QString reason;
    EXPECT_FALSE(files::trash::moveToTrash(original, &location, &reason));
    EXPECT_EQ(fx::readFile(original), "y");
    EXPECT_TRUE(reason.contains(QString::number(files::trash::kMaxTries))) << reason.toStdString();
    EXPECT_EQ(fx::tree(h.trash() + QStringLiteral("/info")).size(), files::trash::kMaxTries);
}

// Files on another disk go to that disk's own trash: $topdir/.Trash/$uid when $topdir/.Trash is a real
// folder with the sticky bit, else $topdir/.Trash-$uid; their notes name them relative to the disk.
TEST(Trash, AFileOnAnotherDiskGoesToThatDisksTrash) {
    Home h;
    const QString disk = h.at(QStringLiteral("disk"));
    fx::Tmpfs fs(disk);
    FX_NEED_TMPFS(fs);
    const QString uid = QString::number(::getuid());
    const QString own = disk + QStringLiteral("/.Trash-") + uid, shared = disk + QStringLiteral("/.Trash/") + uid;
    const auto sharedFolder = [&](const QString& path, mode_t mode) {
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), mode);
    };
    const struct Case {
        const char* what;
        std::function<void()> setUp;
        QString trash;
    } cases[] = {
        {"no .Trash", [] {}, own},
        {"a sticky .Trash", [&] { sharedFolder(disk + QStringLiteral("/.Trash"), 01777); }, shared},
        {"a .Trash without the sticky bit", [&] { sharedFolder(disk + QStringLiteral("/.Trash"), 0777); }, own},
        {"a .Trash that is a link to a sticky folder",
         [&] {
             sharedFolder(disk + QStringLiteral("/shared"), 01777);
             ASSERT_EQ(::symlink("shared", QFile::encodeName(disk + QStringLiteral("/.Trash")).constData()), 0);
         },
         own},
    };
    const QString name = QStringLiteral("a b#长%.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& entry :
             QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            QFile::remove(disk + u'/' + entry);  // a link
            QDir(disk + u'/' + entry).removeRecursively();
        }
        c.setUp();
        const QString original = fx::writeFile(disk + QStringLiteral("/sub/") + name, "x");
        QString location, reason;
        ASSERT_TRUE(files::trash::moveToTrash(original, &location, &reason)) << reason.toStdString();
        EXPECT_EQ(location, c.trash + QStringLiteral("/files/") + name);
        EXPECT_EQ(fx::readFile(location), "x");
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(c.trash).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        const Note note = noteOf(location);
        EXPECT_EQ(QByteArray::fromPercentEncoding(note.path), QFile::encodeName(QStringLiteral("sub/") + name));
        EXPECT_TRUE(onlyEscapedOrUnreserved(note.path));
        // The journal's reader looks in the same trashes and reads the note the same way.
        bool listed = false;
        for (const files::trash::Place& p : files::trash::placesFor(original)) {
            if (p.folder != c.trash) continue;
            listed = true;
            EXPECT_EQ(files::trash::readInfo(p, files::trash::infoFileOf(location)).path, original);
        }
        EXPECT_TRUE(listed);
        EXPECT_FALSE(fx::exists(h.trash()));
    }
}

// A disk where no trash can be made (read-only here): the file stays, and the reason names the trash.
TEST(Trash, ADiskWithoutAUsableTrashKeepsTheFile) {
    Home h;
    const QString disk = h.at(QStringLiteral("disk"));
    fx::Tmpfs fs(disk);
    FX_NEED_TMPFS(fs);
    const QString original = fx::writeFile(disk + QStringLiteral("/a.jpg"), "x");
    ASSERT_TRUE(fs.setReadOnly(true));
    QString reason, location;
    EXPECT_FALSE(files::recycle(original, &reason, &location));
    EXPECT_EQ(fx::readFile(original), "x");
    EXPECT_TRUE(location.isEmpty());
    EXPECT_TRUE(reason.contains(QStringLiteral(".Trash-"))) << reason.toStdString();
    fs.setReadOnly(false);
}
}  // namespace
