/*
 * Checks the title rules first as plain functions and then through the jobs that apply them to a
 * page of controls. A job test fills the form, runs a job and compares the boxes, the log lines
 * and the files in the video folder. The library box holds one title per line; a fission
 * overwrites it, and the restore job brings back what stood there before. That backup lives
 * outside the fixture object, so it is cleared around each fixture test.
 */
#include "titles/title_library.h"

#include <QDir>
#include <QFile>

#include "support/tool_fixture.h"

namespace {
const QString kLibrary = titles::kLibraryBox;
const QString kPrefix = titles::kPrefixRadio;
const QString kSuffix = titles::kSuffixRadio;
const QString kNumber = titles::kNumberRadio;
const QString kVideoFolder = titles::kVideoFolderBox;
const QString kFission = titles::kFissionButton;
// Lines are separated by CRLF here, whereas the tests below set plain LF, so the jobs meet both.
const QString kDefaultLibrary = QStringLiteral("经典老歌50首\r\n经典音乐欣赏\r\n经典老歌太好听了");

ControlTable titlePage() {
    // The three radios share this group name and the prefix radio starts checked. Tests check just
    // the radio they want and count on the others of the group giving way.
    const QString mode = QStringLiteral("裂变方式");
    return {{kLibrary, ControlKind::MultiEdit, kDefaultLibrary},
            {kPrefix, ControlKind::Radio, QStringLiteral("加前缀"), true, {}, mode},
            {kSuffix, ControlKind::Radio, QStringLiteral("加后缀"), false, {}, mode},
            {kNumber, ControlKind::Radio, QStringLiteral("加数字序号"), false, {}, mode},
            {titles::kKeywordBox, ControlKind::MultiEdit, QStringLiteral("关键词1，\r\n关键词2，")},
            {titles::kCountBox, ControlKind::Edit, QStringLiteral("100")},
            {titles::kSeparatorBox, ControlKind::Edit, QStringLiteral(",")},
            {titles::kTopicsCheck, ControlKind::Check, {}},
            {titles::kMentionsCheck, ControlKind::Check, {}},
            {titles::kNumberingCheck, ControlKind::Check, {}},
            {titles::kListedCheck, ControlKind::Check, {}},
            {titles::kListedBox, ControlKind::MultiEdit,
             QStringLiteral("dou起来\r\n需要联系我\r\n_\r\n123")},
            {titles::kResultBox, ControlKind::MultiEdit, {}},
            {kVideoFolder, ControlKind::Edit, {}},
            {kFission, ControlKind::Button, QStringLiteral("批量裂变")}};
}

TEST(TitleRules, Fission) {
    const QStringList library = {QStringLiteral("经典老歌50首"), QStringLiteral("经典音乐欣赏"),
                                 QStringLiteral("经典老歌太好听了")};
    const QStringList keywords = {QStringLiteral("关键词1，"), QStringLiteral("关键词2，")};
    // The keywords end in a full-width comma of their own, which is kept, and the separator comes
    // after it. The count of 0 has no effect outside number mode.
    EXPECT_EQ(fissionLines({library[1]}, FissionMode::Prefix, keywords, 0, QStringLiteral(",")),
              QStringList({QStringLiteral("关键词1，,经典音乐欣赏"), QStringLiteral("关键词2，,经典音乐欣赏")}));
    EXPECT_EQ(fissionLines({library[1]}, FissionMode::Suffix, keywords, 0, QString()),
              QStringList({QStringLiteral("经典音乐欣赏关键词1，"), QStringLiteral("经典音乐欣赏关键词2，")}));
    // 3 titles times 100 numbers gives 300 lines, grouped by title: the first title runs from 1 to
    // 100 before the second begins.
    const QStringList numbered = fissionLines(library, FissionMode::Number, keywords, 100, QStringLiteral(","));
    ASSERT_EQ(numbered.size(), 300);
    EXPECT_EQ(numbered.first(), QStringLiteral("经典老歌50首,1"));
    EXPECT_EQ(numbered.last(), QStringLiteral("经典老歌太好听了,100"));
    // A count of 0 yields no lines at all, not the titles unchanged.
    EXPECT_TRUE(fissionLines(library, FissionMode::Number, keywords, 0, QStringLiteral(",")).isEmpty());
}

TEST(TitleRules, ContentDeletion) {
    CleanOptions all{true, true, true, true, QStringLiteral("dou起来\r\n需要联系我\r\n_\r\n123")};
    CleanOptions numbering;
    numbering.numbering = true;
    CleanOptions tags;
    tags.mentions = tags.topics = true;
    // Deletion closes no gaps inside a text: in the tags row #旅行, #美食 and @小王 go, and the spaces
    // on either side of #美食@小王 both stay, hence two before 好. In the first row the dash is removed
    // as well once the bracketed number behind it is gone.
    const struct {
        const char* what;
        QString text;
        CleanOptions options;
        QString result;
    } cases[] = {
        {"bracket number and trailing dash", QStringLiteral("评测 - （23）"), all, QStringLiteral("评测")},
        {"half-width brackets", QStringLiteral("评测(12) 上"), numbering, QStringLiteral("评测 上")},
        {"run of eight anywhere", QStringLiteral("新abc12345车"), numbering, QStringLiteral("新车")},
        {"run of seven stays", QStringLiteral("新abcdefg车"), numbering, QStringLiteral("新abcdefg车")},
        {"leading number of the whole text only", QStringLiteral("1.标题\n2.标题"), numbering,
         QStringLiteral("标题\n2.标题")},
        // Each match goes where it stands: "_1" does not also cut into "_12".
        {"matches removed where they stand", QStringLiteral("a_1 b_12 c"), numbering, QStringLiteral("a b c")},
        {"tags and mentions", QStringLiteral("风景#旅行 #美食@小王 好"), tags, QStringLiteral("风景  好")},
        {"listed texts", QStringLiteral("视频dou起来_需要联系我"), all, QStringLiteral("视频")},
        {"nothing checked", QStringLiteral("1.评测_2 #a"), CleanOptions{}, QStringLiteral("1.评测_2 #a")},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanTitles(c.text, c.options), c.result) << c.what;
}

TEST(TitleRules, FileNameFromATitle) {
    // Characters that Windows forbids in file names are replaced by look-alikes or dropped: "*"
    // and "/" vanish, "|" becomes "-" and "\" becomes "、". The extension is added by the function.
    EXPECT_EQ(titleFileName(QStringLiteral("a?b:c*d|e\"f<g>h/i\\j")), QStringLiteral("a？b：cd-e＂f《g》hi、j.mp4"));
}

class TitleLibrary : public ToolTest {
   protected:
    TitleLibrary() : ToolTest(titlePage()) {}
    // The base is set up first, then the backup of an earlier test is forgotten, so each test
    // starts as if no fission had run. The video folder is created and entered in the form.
    void SetUp() override {
        ToolTest::SetUp();
        forgetTitleBackup();
        videos = at(QStringLiteral("视频"));
        QDir().mkpath(videos);
        form.setText(kVideoFolder, videos);
    }
    // The backup outlives the fixture, so it is cleared here too. TearDown() also runs after a
    // failed ASSERT.
    void TearDown() override { forgetTitleBackup(); }
    QString videos;
};

TEST_F(TitleLibrary, FissionTwiceThenRestoreGivesTheLibraryBeforeTheSecond) {
    run(restoreTitlesJob);  // nothing to restore yet: the box stays
    EXPECT_EQ(form.text(kLibrary), kDefaultLibrary);
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("本次运行还没有裂变过标题库，没有可恢复的内容")});

    form.setText(kLibrary, QStringLiteral("甲\n乙"));
    form.setChecked(kSuffix, true);
    // Starts the button off disabled, so the check after the run proves that it was enabled again.
    form.setEnabled(kFission, false);  // as its button leaves it
    run(fissionJob, kFission);
    EXPECT_TRUE(form.enabled(kFission));
    const QString first = QStringLiteral("甲,关键词1，\n甲,关键词2，\n乙,关键词1，\n乙,关键词2，");
    EXPECT_EQ(form.text(kLibrary), first);
    EXPECT_EQ(log.lines.last(), QStringLiteral("标题裂变完成：2个标题裂变为4个"));

    form.setChecked(kNumber, true);
    // Text without a number counts as 0, so this fission writes an empty library. That is the case
    // in which the user needs the backup, and the log line points to it.
    form.setText(titles::kCountBox, QStringLiteral("abc"));
    run(fissionJob, kFission);
    EXPECT_EQ(form.text(kLibrary), QString());  // no number, nothing added
    EXPECT_EQ(log.lines.last(), QStringLiteral("标题裂变完成：4个标题裂变为0个（可点击“恢复原标题库”找回）"));

    run(restoreTitlesJob);
    // One step is kept: the restore gives the 4 lines that the first fission wrote, not the
    // original 甲 and 乙.
    EXPECT_EQ(form.text(kLibrary), first);
    EXPECT_EQ(log.lines.last(), QStringLiteral("已恢复裂变前的标题库：4个标题"));
}

TEST_F(TitleLibrary, ContentDeletionShowsItsResultAndKeepsTheLibrary) {
    form.setText(kLibrary, QStringLiteral("评测 - （23）"));
    for (const QString& box :
         {titles::kTopicsCheck, titles::kMentionsCheck, titles::kNumberingCheck, titles::kListedCheck})
        form.setChecked(box, true);
    run(cleanTitlesJob);
    // The cleaned text goes to the result box; the library box keeps its text, so the deletion can
    // be repeated with other options.
    EXPECT_EQ(form.text(titles::kResultBox), QStringLiteral("评测"));
    EXPECT_EQ(form.text(kLibrary), QStringLiteral("评测 - （23）"));
}

TEST_F(TitleLibrary, ThreeVideosTwoTitles) {
    // Each file contains its own number, so its content still identifies the video after a rename.
    for (int i = 1; i <= 3; ++i) fx::writeFile(videos + QStringLiteral("/%1.mp4").arg(i), QByteArray::number(i));
    form.setText(kLibrary, QStringLiteral("春天？来了\n夏天"));
    run(renameFromTitlesJob);
    EXPECT_EQ(fx::tree(videos),
              QStringList({QStringLiteral("3.mp4"), QStringLiteral("夏天.mp4"), QStringLiteral("春天？来了.mp4")}));
    EXPECT_EQ(log.lines,
              QStringList({QStringLiteral("开始使用标题库对视频进行改名"), QStringLiteral("检测到视频素材数量：3"),
                           QStringLiteral("检测到标题库数量：2"), QStringLiteral("第1个视频改名为：春天？来了.mp4"),
                           QStringLiteral("第2个视频改名为：夏天.mp4"), QStringLiteral("标题库已用完"),
                           QStringLiteral("改名完毕"), QStringLiteral("标题库改名完成：成功2个，失败0个，因标题不够未改名1个")}));
    // Used titles are not taken out of the library: a second run would start again with the first
    // title.
    EXPECT_EQ(form.text(kLibrary), QStringLiteral("春天？来了\n夏天"));
}

TEST_F(TitleLibrary, ATakenOrUnusableTitleIsDroppedAndTheVideoGetsTheNext) {
    fx::writeFile(videos + QStringLiteral("/1.mp4"), "1");
    fx::writeFile(videos + QStringLiteral("/2.mp4"), "2");
    fx::writeFile(videos + QStringLiteral("/标题一.mp4"), "taken");
    // Six titles for the videos: one already taken by a file, three that cannot be file names (a
    // lone dot, a device name, a text direction control character) and two good ones.
    form.setText(kLibrary, QStringLiteral("标题一\n.\nNUL\n标题\u202Egpj\n标题二\n标题三"));
    run(renameFromTitlesJob);
    // The file that held the name keeps its content, so a rename must not overwrite an existing
    // file.
    EXPECT_EQ(fx::readFile(videos + QStringLiteral("/标题一.mp4")), "taken");
    EXPECT_EQ(fx::readFile(videos + QStringLiteral("/标题二.mp4")), "1");
    EXPECT_EQ(fx::readFile(videos + QStringLiteral("/标题三.mp4")), "2");
    // Skips the three opening lines. The four refused titles are logged against video 1 but do not
    // count as failures, since that video gets a name in the end. The video left over is 标题一.mp4
    // itself, which is listed as the third.
    EXPECT_EQ(log.lines.mid(3),
              QStringList({QStringLiteral("第1个视频改名失败：标题一.mp4，文件名已被占用"),
                           QStringLiteral("第1个视频改名失败：..mp4，不能用作文件名"),
                           QStringLiteral("第1个视频改名失败：NUL.mp4，不能用作文件名（名称是Windows的设备名（如CON、NUL、COM1））"),
                           QStringLiteral("第1个视频改名失败：标题\u202Egpj.mp4，不能用作文件名（名称含有改变文字方向的控制字符）"),
                           QStringLiteral("第1个视频改名为：标题二.mp4"), QStringLiteral("第2个视频改名为：标题三.mp4"),
                           QStringLiteral("标题库已用完"), QStringLiteral("改名完毕"),
                           QStringLiteral("标题库改名完成：成功2个，失败0个，因标题不够未改名1个")}));
}

// A video that cannot be renamed whatever its name (gone, its folder not writable) spends no title.
TEST_F(TitleLibrary, AVideoThatCannotBeRenamedSpendsNoTitle) {
    for (int i = 1; i <= 3; ++i) fx::writeFile(videos + QStringLiteral("/%1.mp4").arg(i), QByteArray::number(i));
    form.setText(kLibrary, QStringLiteral("标题一\n标题二"));
    // The first two videos are moved away by someone else once the job has listed them.
    struct VanishingLog : Lines {
        QString folder;
        // The log serves as the hook: the job writes the line with the title count after listing
        // the videos and before the first rename, so removing the files here falls exactly between
        // the two.
        void append(const QString& text) override {
            Lines::append(text);
            if (text.startsWith(QStringLiteral("检测到标题库数量")))
                for (const char* n : {"/1.mp4", "/2.mp4"}) QFile::remove(folder + QString::fromUtf8(n));
        }
    } vanishing;
    vanishing.folder = videos;
    // The context is built by hand so that the job writes to this log instead of the fixture's.
    JobContext ctx{form, vanishing, stop, app, {}};
    renameFromTitlesJob(ctx);
    EXPECT_EQ(fx::tree(videos), QStringList{QStringLiteral("标题一.mp4")});
    // All three videos are tried with 标题一, since the two failures hand it on. 标题二 stays unused, so
    // no line says that the library is used up.
    EXPECT_EQ(vanishing.lines.mid(3),
              QStringList({QStringLiteral("第1个视频改名失败：标题一.mp4，视频已不在"),
                           QStringLiteral("第2个视频改名失败：标题一.mp4，视频已不在"),
                           QStringLiteral("第3个视频改名为：标题一.mp4"), QStringLiteral("改名完毕"),
                           QStringLiteral("标题库改名完成：成功1个，失败2个")}))
        << vanishing.shown();
}

// The library a fission would write is measured in bytes before it is built; past 64 MB it is refused.
TEST_F(TitleLibrary, AFissionPastTheByteLimitIsRefusedWithOneLine) {
    // 4,000 copies come to 84,000,000 bytes but just 28,000,000 characters, so a limit measured in
    // characters would let them through.
    const QString title(7000, QChar(0x9898));  // 题: 21,000 UTF-8 bytes, but only 7,000 characters
    struct Case {
        const char* what;
        QString radio;
        int additions;
        bool refused;
    };
    const Case cases[] = {
        {"4,000 prefixes: 84 MB", titles::kPrefixRadio, 4000, true},
        {"4,000 numbers: 84 MB", titles::kNumberRadio, 4000, true},
        {"3,000 numbers: 63 MB", titles::kNumberRadio, 3000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.lines.clear();
        form.setText(kLibrary, title);
        form.setChecked(c.radio, true);
        // Both boxes are filled in each case; the checked radio decides which of them sets the
        // number of lines.
        form.setText(titles::kKeywordBox, QStringLiteral("k\n").repeated(c.additions));
        form.setText(titles::kCountBox, QString::number(c.additions));
        run(fissionJob, kFission);
        if (c.refused) {
            EXPECT_TRUE(form.text(kLibrary) == title);  // 7,000 characters: not printed
            EXPECT_EQ(log.lines, QStringList{QStringLiteral("裂变后的标题库超过64MB，请减少或缩短标题、关键词，标题库未改变")});
        } else {
            // Lines are joined without a trailing line break, so n lines contain n - 1 breaks.
            EXPECT_EQ(form.text(kLibrary).count(u'\n'), c.additions - 1);
            EXPECT_EQ(log.lines, QStringList{QStringLiteral("标题裂变完成：1个标题裂变为%1个").arg(c.additions)});
        }
    }
}

TEST_F(TitleLibrary, RenamingAsksForTheFolderFirst) {
    form.setText(kVideoFolder, QString());
    run(renameFromTitlesJob);
    // The missing folder ends the job before its usual opening line, so this request is the whole
    // log.
    EXPECT_EQ(log.lines, QStringList({QStringLiteral("请先设置要处理的素材目录")}));
}

}  // namespace
