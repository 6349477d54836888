/*
 * Runs the quick window's buttons as registered jobs against real temporary files and checks the
 * clipboard, the status caption and the files left on disk. A test types a folder into the form
 * and copies a video; the cover and used-material actions then work on the video handed out last,
 * which the tag of the status control carries between jobs. The videos still to come in a round
 * live in a list shared by the process, so it is cleared around each test and before cases that
 * need a new round. Some tests call the functions beneath the jobs directly to pass arguments and
 * check return values.
 */
#include "materials/quick_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <csignal>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include "app/jobs.h"
#include "app/quick_controls.h"
#include "shell/jobhost.h"
#include "shell/jobregistry.h"
#include "support/tool_fixture.h"

namespace {
const QString kFolderBox = quickcopy::kFolderBox;
const QString kUsedFolderBox = quickcopy::kUsedFolderBox;
const QString kStatus = quickcopy::kStatus;

// The window's clipboard: keeps what was copied.
struct Clipboard : JobHost {
    QString text;
    // Declines without showing anything, so a job run here cannot stop to wait for a person.
    bool ask(const QString&, const QString&) override { return false; }
    bool copyText(const QString& t) override {
        text = t;
        return true;
    }
};

class QuickCopyTest : public ToolTest {
   protected:
    QuickCopyTest() : ToolTest(quickWindowControls()) {}
    void SetUp() override {
        ToolTest::SetUp();
        // Videos left over from another test's round would be handed out before this test's folder
        // is read, because a folder is read only when the round has run out.
        pendingVideos().clear();
    }
    void TearDown() override { pendingVideos().clear(); }
    // Runs a quick-copy action as its button does, with this test's clipboard.
    void act(const char* job) {
        // Looking the job up by name in the registry tests the registration too. The fatal
        // assertion below leaves only this helper, so after an unknown name the calling test still
        // goes on.
        const JobSpec* spec = jobRegistry().find(QString::fromUtf8(job));
        ASSERT_NE(spec, nullptr) << job;
        // The context is built anew for each action, but form, log and clipboard belong to the
        // fixture; that is how one action sees what the one before it left.
        JobContext ctx{form, log, stop, app, spec->button, &clipboard};
        spec->run(ctx);
    }
    // Returns whatever the clipboard holds afterwards. If the action copied nothing, that is the
    // text from before, so a failed copy can look like a repeated one.
    QString copyVideo() {
        act("copy-video");
        return clipboard.text;
    }
    QString status() const { return form.text(kStatus); }

    Clipboard clipboard;
};

// Strips the folders so that rounds can be compared by file name, keeping order and duplicates.
QStringList names(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << QFileInfo(p).fileName();
    return out;
}
}  // namespace

TEST_F(QuickCopyTest, SequentialRoundsGoInNaturalOrderAndTheNextRoundReadsTheFolderAgain) {
    // Written out of order on purpose: sorting as plain text would put 10.mp4 before 2.mp4. The
    // upper-case suffix must count as a video and notes.txt must not.
    for (const char* n : {"2.mp4", "10.mp4", "1.mp4", "3.MP4", "notes.txt"})
        fx::writeFile(at(QStringLiteral("v/") + n));
    form.setText(kFolderBox, at(QStringLiteral("v")));

    QStringList round;
    // Four draws use up the four videos exactly, so the next copy is the first of a new round.
    for (int i = 0; i < 4; ++i) round << copyVideo();
    EXPECT_EQ(names(round), (QStringList{"1.mp4", "2.mp4", "3.MP4", "10.mp4"}));
    EXPECT_EQ(status(), QStringLiteral("复制视频路径：") + QDir::toNativeSeparators(at("v/10.mp4")));
    // The tag keeps the path with forward slashes as Qt uses it, while the caption and the
    // clipboard show native separators.
    EXPECT_EQ(form.tag(kStatus), at("v/10.mp4"));

    // A new round: the folder is read again, so a removed video no longer comes and a new one does.
    QFile::remove(at("v/1.mp4"));
    fx::writeFile(at("v/0.mp4"));
    // This draw rereads v and finds 0, 2, 3 and 10; once 0.mp4 is handed out, the last three are
    // still pending.
    EXPECT_EQ(QFileInfo(copyVideo()).fileName(), QStringLiteral("0.mp4"));
    // Within the round another folder typed into the box waits until the round has run out; a video
    // deleted meanwhile is passed over.
    fx::writeFile(at("w/9.mp4"));
    form.setText(kFolderBox, at(QStringLiteral("w")));
    QFile::remove(at("v/2.mp4"));
    // Calls in a braced list run from left to right, so the order is certain. Of the pending 2, 3
    // and 10, the deleted 2.mp4 is skipped; the third call finds the round empty and reads w.
    EXPECT_EQ(names({copyVideo(), copyVideo(), copyVideo()}), (QStringList{"3.MP4", "10.mp4", "9.mp4"}));
}

TEST_F(QuickCopyTest, ARandomRoundHandsOutEveryVideoOnce) {
    QStringList all;
    for (int i = 1; i <= 7; ++i) all << fx::writeFile(at(QStringLiteral("v/%1.mp4").arg(i)));
    // A list of its own, with the generator passed in, keeps this test apart from the shared list
    // and makes each seed repeatable.
    PendingVideos pending;
    for (const quint32 seed : {1u, 2u, 3u, 42u}) {
        QRandomGenerator rng(seed);
        pending.clear();
        QStringList orders;
        // The generator runs on through the three rounds instead of being seeded again, so each
        // round may come out in a different order. Two equal rounds are accepted; only three equal
        // ones fail.
        for (int r = 0; r < 3; ++r) {
            QStringList round;
            for (int i = 0; i < all.size(); ++i) round << pending.take(at("v"), true, rng);
            orders << names(round).join(u',');
            // Sorting drops the order but keeps duplicates, so a video drawn twice in the seven
            // draws, and therefore another one missed, makes the lists differ.
            round.sort();
            QStringList expected = all;
            expected.sort();
            EXPECT_EQ(round, expected) << "seed " << seed << " round " << r;
        }
        // Drawn, not listed: three rounds of seven in the same order would not be random.
        EXPECT_FALSE(orders[0] == orders[1] && orders[1] == orders[2]) << seed;
    }
}

TEST_F(QuickCopyTest, AFolderWithoutVideosSaysSoAndLeavesTheClipboard) {
    fx::writeFile(at("txt/a.txt"));
    // Three ways to have no video: no folder set, a folder that does not exist, and one holding
    // only a text file. All share one caption.
    for (const QString& folder : {QString(), at("missing"), at("txt")}) {
        // The marker tells an untouched clipboard from one that was emptied or overwritten.
        clipboard.text = QStringLiteral("before");
        form.setText(kFolderBox, folder);
        act("copy-video");
        EXPECT_EQ(status(), QStringLiteral("找不到mp4素材")) << folder.toStdString();
        EXPECT_EQ(clipboard.text, QStringLiteral("before"));
    }
}

TEST_F(QuickCopyTest, TheCoverIsTheFirstOfFourCandidatesThatExists) {
    // Only the last suffix is cut off, whatever its case, so the inner dot in 汽车.评测 stays part of
    // the name. The order of the list is the order of preference.
    EXPECT_EQ(coverCandidates(QStringLiteral("/m/汽车.评测.MP4")),
              (QStringList{"/m/汽车.评测.jpg", "/m/汽车.评测.png", "/m/汽车.评测.jpeg", "/m/汽车.评测-封面.jpg"}));
    // The files beside a.mp4 are listed in an order that differs from the preference in the third
    // case: jpeg, png and jpg are all there and jpg wins. In the last case a.mp4.jpg keeps the
    // video's suffix and b.jpg has another name, so neither is a cover.
    const struct {
        QStringList beside;
        QString cover;  // empty: none
    } cases[] = {
        {{"a.png", "a-封面.jpg"}, "a.png"},
        {{"a-封面.jpg"}, "a-封面.jpg"},
        {{"a.jpeg", "a.png", "a.jpg"}, "a.jpg"},
        {{"b.jpg", "a.mp4.jpg"}, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString dir = at(QString::number(n++));
        fx::writeFile(dir + "/a.mp4");
        for (const QString& f : c.beside) fx::writeFile(dir + u'/' + f);
        pendingVideos().clear();
        form.setText(kFolderBox, dir);
        copyVideo();
        act("copy-cover");
        if (c.cover.isEmpty()) {
            EXPECT_EQ(status(), QStringLiteral("视频没有对应的封面"));
            // Without a cover only the caption changes; the clipboard still holds the video path
            // from the copy before.
            EXPECT_EQ(clipboard.text, QDir::toNativeSeparators(dir + "/a.mp4"));
        } else {
            const QString cover = QDir::toNativeSeparators(dir + u'/' + c.cover);
            EXPECT_EQ(clipboard.text, cover);
            EXPECT_EQ(status(), QStringLiteral("复制图片路径：") + cover);
        }
    }
    // Nothing handed out since the window opened.
    form.setTag(kStatus, {});
    act("copy-cover");
    EXPECT_EQ(status(), QStringLiteral("视频没有对应的封面"));
}

TEST_F(QuickCopyTest, DeleteAndTrashTakeTheVideoAndItsJpgOnly) {
    // The trash is looked up below these folders, so pointing them into the temporary tree keeps
    // the user's own trash out of the test and lets the result be listed.
    fx::EnvVar home("HOME", at("home"));
    fx::EnvVar data("XDG_DATA_HOME", at("home/.local/share"));
    QDir().mkpath(at("home/.local/share"));
    for (const QString& mode : {quickcopy::kDeleteRadio, quickcopy::kRecycleRadio}) {
        // Each mode works in a folder named after its radio button, so the second round cannot
        // hide what the first one left.
        const QString dir = at(mode);
        for (const char* f : {"a.mp4", "a.jpg", "a.png", "b.mp4"}) fx::writeFile(dir + u'/' + f);
        form.setChecked(mode, true);
        form.setText(kFolderBox, dir);
        pendingVideos().clear();
        copyVideo();
        act("used-material");
        const bool trash = mode.endsWith(QStringLiteral("回收站"));
        EXPECT_EQ(status(), (trash ? QStringLiteral("删除素材到回收站：") : QStringLiteral("彻底删除素材：")) +
                                QDir::toNativeSeparators(dir + "/a.mp4"));
        // The jpg with the video's name goes along, but a.png stays, although it would count as a
        // cover when copying.
        EXPECT_EQ(fx::tree(dir), (QStringList{"a.png", "b.mp4"})) << mode.toStdString();
    }
    // Exactly one pair is expected here: the permanent deletion ran first and must not have put
    // anything into the trash.
    EXPECT_EQ(fx::tree(at("home/.local/share/Trash/files")), (QStringList{"a.jpg", "a.mp4"}));
    // The video stays current; handling it again finds nothing.
    act("used-material");
    EXPECT_EQ(fx::tree(at(quickcopy::kRecycleRadio)), (QStringList{"a.png", "b.mp4"}));
}

// A destination that names no folder, or a trash that cannot be made, moves nothing and the caption
// says so; nothing lands beside the working folder.
TEST_F(QuickCopyTest, UsedMaterialThatCannotGoStaysAndTheCaptionSaysWhy) {
    fx::writeFile(at("plain-file"), "x");
    fx::EnvVar home("HOME", at("plain-file/home"));  // no trash can be made below a file
    fx::EnvVar data("XDG_DATA_HOME", QString());
    const QString work = at("work");
    QDir().mkpath(work);
    const QString before = QDir::currentPath();
    // A relative destination such as rel would be resolved against the current folder. Making that
    // an empty folder shows anything created there by mistake.
    QDir::setCurrent(work);
    const struct {
        QString radio;
        const char *destination, *caption, *failure;
    } cases[] = {
        {quickcopy::kMoveRadio, "", "移动素材：%1\n移动到：", "未移动：请先设置移动到的目录"},
        {quickcopy::kMoveRadio, "rel", "移动素材：%1\n移动到：rel", "未移动：移动到的目录必须是完整路径：rel"},
        {quickcopy::kRecycleRadio, "", "删除素材到回收站：%1", "未放入回收站，素材未删除：无法创建回收站目录："},
    };
    const QString dir = at("v");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        fx::writeFile(dir + "/a.mp4");
        fx::writeFile(dir + "/a.jpg");
        form.setChecked(c.radio, true);
        form.setText(kUsedFolderBox, QString::fromUtf8(c.destination));
        form.setText(kFolderBox, dir);
        pendingVideos().clear();
        copyVideo();
        act("used-material");
        const QString caption = QString::fromUtf8(c.caption).arg(QDir::toNativeSeparators(dir + "/a.mp4"));
        // The trash's reason goes on to name the folder it could not make.
        EXPECT_TRUE(status().startsWith(QString(caption + u'\n' + QString::fromUtf8(c.failure)))) << status().toStdString();
        EXPECT_EQ(fx::tree(dir), (QStringList{"a.jpg", "a.mp4"}));
        // Hidden entries are listed too, so a leftover temporary file with a leading dot would
        // also be noticed.
        EXPECT_TRUE(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
    // The current folder belongs to the whole process and later tests would inherit it. The checks
    // above do not end the test early, so this line is reached.
    QDir::setCurrent(before);
}

TEST_F(QuickCopyTest, MovedVideosAreNumberedAndTheirImagesFollowTheNumber) {
    form.setChecked(quickcopy::kMoveRadio, true);
    form.setText(kUsedFolderBox, at("used"));
    // The archive already holds a.mp4 from an earlier day, and a（1）.jpg without its video.
    fx::writeFile(at("used/素材/a.mp4"), "old");
    fx::writeFile(at("used/素材/a（1）.jpg"), "orphan");
    // Round 0 finds a.mp4 taken and moves the video to a（1）.mp4, but a（1）.jpg exists, so the image
    // stays. Round 1 gives both files number 2, and round 2 gives both number 3.
    for (int i = 0; i < 3; ++i) {
        fx::writeFile(at("素材/a.mp4"), QByteArray::number(i));
        // In round 1 this overwrites the cover0 that stayed behind, so cover0 can only be checked
        // during round 0.
        fx::writeFile(at("素材/a.jpg"), "cover" + QByteArray::number(i));
        pendingVideos().clear();
        form.setText(kFolderBox, at("素材"));
        copyVideo();
        act("used-material");
        // Never overwritten: a（1）.jpg is taken, so the first image stays behind.
        if (i == 0) {
            EXPECT_EQ(fx::readFile(at("素材/a.jpg")), "cover0");
        }
    }
    EXPECT_EQ(status(), QStringLiteral("移动素材：") + QDir::toNativeSeparators(at("素材/a.mp4")) +
                            QStringLiteral("\n移动到：") + at("used"));
    // Videos go into a subfolder named after their source folder, here 素材, although the caption
    // names only the chosen destination.
    EXPECT_EQ(fx::tree(at("used")), (QStringList{"素材/a.mp4", "素材/a（1）.jpg", "素材/a（1）.mp4", "素材/a（2）.jpg",
                                                 "素材/a（2）.mp4", "素材/a（3）.jpg", "素材/a（3）.mp4"}));
    EXPECT_EQ(fx::readFile(at("used/素材/a.mp4")), "old");
    EXPECT_EQ(fx::readFile(at("used/素材/a（1）.jpg")), "orphan");
    EXPECT_EQ(fx::readFile(at("used/素材/a（1）.mp4")), "0");
    EXPECT_EQ(fx::readFile(at("used/素材/a（2）.mp4")), "1");
    EXPECT_EQ(fx::readFile(at("used/素材/a（2）.jpg")), "cover1");
    EXPECT_EQ(fx::readFile(at("used/素材/a（3）.jpg")), "cover2");
    EXPECT_EQ(fx::tree(at("素材")), QStringList{});
}

TEST_F(QuickCopyTest, AMoveIntoTheVideosOwnFolderBelowItOrItsParentMovesNothing) {
    const QString dir = at("v");
    fx::writeFile(dir + "/a.mp4");
    fx::writeFile(dir + "/a.jpg");
    fx::writeFile(dir + "/sub/keep.txt");
    const QString video = dir + "/a.mp4";
    // A move adds the name of the video's folder to the destination, so the parent folder would
    // lead straight back to v. The spellings with a trailing slash and with /./ must be recognised
    // as the same places; the unset and relative destinations are refused as well.
    const QStringList destinations = {dir, dir + u'/', dir + "/sub", dir + "/./sub/new", tmp.path(), QString(), "rel"};
    for (const QString& destination : destinations) {
        EXPECT_FALSE(handleUsedVideo(video, UsedMode::Move, destination)) << destination.toStdString();
        EXPECT_EQ(fx::tree(dir), (QStringList{"a.jpg", "a.mp4", "sub/keep.txt"})) << destination.toStdString();
    }
    // The refusal has to come before any folder is made, since an empty one would not show in the
    // tree compared above.
    EXPECT_FALSE(fx::exists(dir + "/sub/new"));
    // A sibling whose name merely starts like the video's folder is a real destination.
    EXPECT_TRUE(handleUsedVideo(video, UsedMode::Move, at("v2")));
    EXPECT_EQ(fx::tree(at("v2")), (QStringList{"v/a.jpg", "v/a.mp4"}));
}

#ifndef Q_OS_WIN
namespace {
// A signal handler writes this while the test reads it; volatile sig_atomic_t is the type the
// language allows for that.
volatile std::sig_atomic_t refusedWrites = 0;
// Returning from the handler lets the refused write come back as an ordinary error, which the move
// can then deal with.
void countRefusedWrite(int) {
    refusedWrites = refusedWrites + 1;
}
}  // namespace

TEST_F(QuickCopyTest, AMoveToAnotherDiskThatCannotTakeTheVideoIsTriedOnceAndKeepsIt) {
    // The material on one file system, the archive on another that refuses to grow (a full disk).
    QTemporaryDir shm(QStringLiteral("/dev/shm/zelvor-quickcopy-XXXXXX"));
    struct stat a {
    }, b{};
    // Equal device numbers mean one file system, where a move is a plain rename and copies no
    // data, so there would be nothing to test.
    if (!shm.isValid() || ::stat(QFile::encodeName(shm.path()).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(tmp.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const QString video = shm.path() + QStringLiteral("/素材/a.mp4");
    fx::writeFile(video, QByteArray(64 * 1024, 'v'));
    fx::writeFile(shm.path() + QStringLiteral("/素材/a.jpg"), "cover");
    ASSERT_TRUE(QDir().mkpath(at("used/素材")));

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process, so the handler must be in place before the limit drops
    // and stay until the limit is back.
    const auto oldHandler = std::signal(SIGXFSZ, countRefusedWrite);
    refusedWrites = 0;
    rlimit none = old;
    // Only the soft limit is lowered. The hard limit keeps its value, so the old soft limit can be
    // set again without special rights.
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    // The result is kept and checked after the limit is restored, because a failure message
    // written to a file would itself be refused under the limit.
    const bool moved = handleUsedVideo(video, UsedMode::Move, at("used"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(moved);
    // One copy refused (sendfile, then plain writes), not one for every free number.
    EXPECT_LE(int(refusedWrites), 2);
    EXPECT_EQ(fx::readFile(video), QByteArray(64 * 1024, 'v'));
    // Not even a partial copy may remain in the archive after the refused move.
    EXPECT_EQ(fx::tree(at("used")), QStringList{});
}
#endif
