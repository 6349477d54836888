/*
 * Checks the resolution rules as a table, then runs the classify and split jobs over real files
 * and judges them by where the files end up and by the lines in the log. A test fills in the
 * folders on the form, picks a radio button if the default does not fit, and runs the job, which
 * reads its settings from there. Form and log keep their contents between runs in one test, so the
 * log is cleared where a check needs one run's lines alone. The clips are made with the ffmpeg
 * program, which has to be installed.
 */
#include "materials/sorting.h"

#include <QDir>
#include <QImage>

#include "app/main_controls.h"
#include "support/tool_fixture.h"

namespace {
const QString kSplitCount = sorting::kSplitCountBox;

// The code starts at -1, so a run that never sets it counts as a failure. With -y ffmpeg replaces
// an existing file instead of stopping to ask.
bool ffmpeg(const QStringList& args) {
    int code = -1;
    fx::run(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args, &code);
    return code == 0;
}

// Makes a plain blue clip of 0.2 seconds from ffmpeg's own colour source, so no sample file is
// needed. The extra arguments stand between input and output path, which makes them options of the
// output, such as another codec.
bool makeClip(const QString& path, const QString& size, const QStringList& extra = {}) {
    return ffmpeg(QStringList{"-f", "lavfi", "-i", "color=c=blue:s=" + size + ":d=0.2", "-pix_fmt", "yuv420p"} + extra +
                  QStringList{path});
}

bool makeImage(const QString& path, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is filled before saving.
    img.fill(Qt::darkGreen);
    // Saving does not create folders, so this makes the missing ones first; the suffix of the path
    // picks the image format.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return img.save(path);
}

// Lists the files directly in the folder, without subfolders or hidden files. A missing folder
// gives an empty list too, so an empty result does not prove that the folder exists.
QStringList namesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

class SortingTest : public ToolTest {
   protected:
    SortingTest() : ToolTest(controlsForWindow(QStringLiteral("quick"))) {}
};

TEST(SortingRules, Criteria) {
    using C = Criterion;
    // The limits go by the number of pixels, not by each side: 1000x1000 has 1000000, more than
    // the 921600 of 1280x720, and so is not below 720p, while 1279x720 with 920880 is. A square is
    // neither portrait nor landscape. Only 0x0 counts as damaged; 0x500 does not, though it has no
    // pixels either.
    const struct {
        int w, h;
        bool portrait, landscape, below720, below1080, damaged;
    } cases[] = {
        {1280, 720, false, true, false, true, false},  {720, 1280, true, false, false, true, false},
        {1279, 720, false, true, true, true, false},   {1920, 1080, false, true, false, false, false},
        {1919, 1080, false, true, false, true, false}, {1000, 1000, false, false, false, true, false},
        {0, 0, false, false, true, true, true},        {0, 500, true, false, true, true, false},
    };
    for (const auto& c : cases) {
        const QSize s(c.w, c.h);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(matches(C::Portrait, s), c.portrait);
        EXPECT_EQ(matches(C::Landscape, s), c.landscape);
        EXPECT_EQ(matches(C::Below720p, s), c.below720);
        EXPECT_EQ(matches(C::Below1080p, s), c.below1080);
        EXPECT_EQ(matches(C::Damaged, s), c.damaged);
    }
}

// Videos in any case and as .mpg are measured as videos (rotation applied); 0-byte and unreadable
// files are 0 x 0; each criterion moves exactly its files, from subfolders too, into a target that
// did not exist yet.
TEST_F(SortingTest, ClassifiesEachCriterion) {
    const QString src = at(QStringLiteral("src"));
    QDir().mkpath(src + QStringLiteral("/sub"));
    ASSERT_TRUE(makeClip(src + QStringLiteral("/land.mp4"), QStringLiteral("1280x720")));
    ASSERT_TRUE(makeClip(src + QStringLiteral("/clip.mpg"), QStringLiteral("320x240"), {"-c:v", "mpeg1video"}));
    // Made outside src, because it only serves as the input for the rotated clip and must not be
    // counted among the materials.
    ASSERT_TRUE(makeClip(at(QStringLiteral("flat.mp4")), QStringLiteral("640x360")));
    // Copying the stream leaves the frames at 640x360 and only adds a rotation mark. A size read
    // without that mark would be landscape, but the expected one is 360x640.
    ASSERT_TRUE(ffmpeg({"-i", at(QStringLiteral("flat.mp4")), "-c", "copy", "-metadata:s:v:0", "rotate=90",
                        src + QStringLiteral("/portrait.MP4")}));
    ASSERT_TRUE(makeImage(src + QStringLiteral("/wide.png"), 1279, 720));
    ASSERT_TRUE(makeImage(src + QStringLiteral("/square.jpg"), 100, 100));
    ASSERT_TRUE(makeImage(src + QStringLiteral("/sub/tall.png"), 720, 1280));
    fx::writeFile(src + QStringLiteral("/empty.mp4"));
    fx::writeFile(src + QStringLiteral("/bad.jpg"), "not a picture\n");
    EXPECT_EQ(materialSize(src + QStringLiteral("/portrait.MP4")), QSize(360, 640));
    EXPECT_EQ(materialSize(src + QStringLiteral("/clip.mpg")), QSize(320, 240));

    // The eight files fall into overlapping groups: the unreadable ones measure 0x0 and so are
    // also below both limits, and land.mp4 at exactly 1280x720 is below 1080p but not below 720p.
    // The square picture appears in neither orientation.
    const struct {
        QString radio;
        QStringList moved;
    } cases[] = {
        {sorting::kPortraitRadio, {"portrait.MP4", "tall.png"}},
        {sorting::kLandscapeRadio, {"clip.mpg", "land.mp4", "wide.png"}},
        {sorting::kBelow720pRadio, {"bad.jpg", "clip.mpg", "empty.mp4", "portrait.MP4", "square.jpg", "wide.png"}},
        {sorting::kBelow1080pRadio,
         {"bad.jpg", "clip.mpg", "empty.mp4", "land.mp4", "portrait.MP4", "square.jpg", "tall.png", "wide.png"}},
        {sorting::kDamagedRadio, {"bad.jpg", "empty.mp4"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radio.toStdString());
        // A run moves files away, so each case gets its own copy of src. Both names use the same
        // number: the first case works on m0 and out0/new, the fifth on m4 and out4/new.
        const QString material = at(QStringLiteral("m%1").arg(round));
        const QString target = at(QStringLiteral("out%1/new").arg(round++));
        ASSERT_EQ(fx::run(QStringLiteral("cp"), {"-r", src, material}).size(), 0);
        form.setText(sorting::kClassifyFolderBox, material);
        form.setText(sorting::kClassifyTargetBox, target);
        form.setChecked(c.radio, true);
        log.lines.clear();
        run(classifyJob);
        EXPECT_EQ(namesIn(target), c.moved) << log.shown();
        // Eight files went in, so those moved and those left must add up to eight; a lost or
        // duplicated file would break the sum.
        EXPECT_EQ(fx::tree(material).size() + c.moved.size(), 8u);
        EXPECT_EQ(log.lines.value(log.lines.size() - 2), QStringLiteral("所有素材处理完毕，请检查"));
        EXPECT_EQ(log.lines.last(), QStringLiteral("按分辨率分类完成：成功%1个，失败0个").arg(c.moved.size()));
    }
    // The log was cleared before each case, so these lines come from the last one, which looks for
    // damaged files in m4. A file that is not moved still gets its line with the measured size.
    const QString line = log.lines.filter(QStringLiteral("land.mp4")).value(0);
    EXPECT_TRUE(line.startsWith(QStringLiteral("开始处理"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("/8  宽高：1280x720    "))) << line.toStdString();
    EXPECT_TRUE(log.lines.contains(QStringLiteral("移动疑似损坏的素材：") +
                                   QDir::toNativeSeparators(at(QStringLiteral("m4/empty.mp4")))));
}

TEST_F(SortingTest, ClassifyReportsWhatItCannotDo) {
    const QString material = at(QStringLiteral("m"));
    const QString target = at(QStringLiteral("t"));
    ASSERT_TRUE(makeImage(material + QStringLiteral("/a.png"), 10, 20));
    // The target is still unset here, and the job has to stop with that single message before it
    // touches the material.
    form.setText(sorting::kClassifyFolderBox, material);
    run(classifyJob);
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("请设置筛选的素材保存目录")});
    EXPECT_EQ(namesIn(material), QStringList{QStringLiteral("a.png")});

    // The name is taken in the target: the file stays and the failure says so.
    fx::writeFile(target + QStringLiteral("/a.png"), "other");
    form.setText(sorting::kClassifyTargetBox, target);
    log.lines.clear();
    run(classifyJob);
    EXPECT_EQ(namesIn(material), QStringList{QStringLiteral("a.png")});
    EXPECT_EQ(fx::readFile(target + QStringLiteral("/a.png")), "other");
    const QString failed = log.lines.filter(QStringLiteral("移动失败：")).value(0);
    EXPECT_TRUE(failed.startsWith(QStringLiteral("移动失败：") + QDir::toNativeSeparators(material + "/a.png") + "  "))
        << log.shown();
    // Past the prefix and the material folder, /a.png takes 6 characters and the two spaces 2,
    // together 8. Anything longer means that a reason follows the path.
    EXPECT_GT(failed.size(), QStringLiteral("移动失败：").size() + material.size() + 8);

    // The move that failed is counted in the last line.
    EXPECT_EQ(log.lines.last(), QStringLiteral("按分辨率分类失败：成功0个，失败1个"));

    log.lines.clear();
    // The target stays set from the run before, so the missing material folder is the only thing
    // left to complain about.
    form.setText(sorting::kClassifyFolderBox, at(QStringLiteral("none")));
    run(classifyJob);
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("素材目录不存在：") + QDir::toNativeSeparators(at("none"))});

    log.lines.clear();
    QDir().mkpath(at(QStringLiteral("empty")));
    form.setText(sorting::kClassifyFolderBox, at(QStringLiteral("empty")));
    run(classifyJob);
    EXPECT_TRUE(log.shown().find("无法读取素材") != std::string::npos) << log.shown();
    EXPECT_EQ(log.lines.last(),
              QStringLiteral("按分辨率分类失败：素材目录里没有读取到视频或图片：") + QDir::toNativeSeparators(at("empty")));
}

// Four videos and eight pictures: videos go first, each folder gets the count, the rest stay.
TEST_F(SortingTest, SplitCreatesNumberedFolders) {
    const QString material = at(QStringLiteral("m")), parent = at(QStringLiteral("p"));
    QDir().mkpath(parent);
    for (int i = 1; i <= 8; ++i) fx::writeFile(material + QStringLiteral("/p%1.jpg").arg(i), "x");
    for (int i = 1; i <= 4; ++i) fx::writeFile(material + QStringLiteral("/v%1.mp4").arg(i), "x");
    fx::writeFile(material + QStringLiteral("/notes.txt"), "x");
    // The count per folder is not typed in, so the form's own default applies; the results below
    // show that it is 5.
    form.setText(sorting::kSplitMaterialBox, material);
    form.setText(sorting::kSplitParentBox, parent);
    form.setChecked(sorting::kSplitCreateRadio, true);
    run(splitJob);
    // Twelve files at 5 each fill two folders and leave 2. The four videos come first and p1.jpg
    // fills up folder 1, so folder 2 holds only pictures.
    EXPECT_EQ(namesIn(parent + "/1"), QStringList({"p1.jpg", "v1.mp4", "v2.mp4", "v3.mp4", "v4.mp4"}));
    EXPECT_EQ(namesIn(parent + "/2"), QStringList({"p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg", "p6.jpg"}));
    // In this mode a folder is made only if it can be filled, so the last two pictures do not get
    // a third one.
    EXPECT_FALSE(QFileInfo::exists(parent + "/3"));
    EXPECT_EQ(namesIn(material), QStringList({"notes.txt", "p7.jpg", "p8.jpg"}));
    // Done, and the files that stayed are said: on the page and as the run's last line.
    const QString summary = QStringLiteral("分配素材完成：成功10个，失败0个（2个文件不够分满一个子目录，留在素材目录）");
    EXPECT_EQ(form.text(sorting::kProgressLabel), summary);
    EXPECT_EQ(log.lines.last(), summary);
}

TEST_F(SortingTest, SplitFillsExistingFoldersInOrder) {
    const QString material = at(QStringLiteral("m")), parent = at(QStringLiteral("p"));
    // Mixed case tests the order of the folders: sorted by character code, B would come before a.
    for (const char* d : {"a", "B", "c"}) QDir().mkpath(parent + u'/' + QLatin1String(d));
    for (int i = 1; i <= 7; ++i) fx::writeFile(material + QStringLiteral("/%1.png").arg(i), "x");
    form.setText(sorting::kSplitMaterialBox, material);
    form.setText(sorting::kSplitParentBox, parent);
    form.setText(kSplitCount, QStringLiteral("5x"));  // read from its leading digits
    // No radio button is set, so the default mode runs, which uses the subfolders already there.
    run(splitJob);
    EXPECT_EQ(namesIn(parent + "/a").size(), 5) << log.shown();
    // Unlike created folders, an existing one may be filled in part: of seven files, five go to a,
    // two to B and none to c.
    EXPECT_EQ(namesIn(parent + "/B"), QStringList({"6.png", "7.png"}));
    EXPECT_TRUE(namesIn(parent + "/c").isEmpty());
    EXPECT_TRUE(namesIn(material).isEmpty());
}

// Copies a killed move across file systems left in the folders a job moves into go at its start;
// files named alike stay.
TEST_F(SortingTest, LeftoversOfKilledMovesAreRemovedAtTheStart) {
    const QString material = at(QStringLiteral("m")), parent = at(QStringLiteral("p")),
                  target = at(QStringLiteral("t"));
    fx::writeFile(material + QStringLiteral("/1.png"), "x");
    // Each name misses the pattern in one way: the first has more than six characters after the
    // prefix, the second only five, the third lacks the leading dot. They may belong to the user
    // and must survive.
    const QStringList alike = {".zelvor-move-notes.txt", ".zelvor-move-Ab12C", "zelvor-move-Ab12Cd"};
    for (const QString& folder : QStringList{parent + QStringLiteral("/a"), target}) {
        fx::writeFile(folder + QStringLiteral("/.zelvor-move-Ab12Cd"), "half a copy");
        for (const QString& name : alike) fx::writeFile(folder + u'/' + name, "user");
    }
    // The clean-up covers only the folders files are moved into, not the ones below them.
    fx::writeFile(parent + QStringLiteral("/a/deeper/.zelvor-move-x1y2z3"), "not a folder this job fills");
    form.setText(sorting::kSplitMaterialBox, material);
    form.setText(sorting::kSplitParentBox, parent);
    run(splitJob);
    form.setText(sorting::kClassifyFolderBox, material);
    form.setText(sorting::kClassifyTargetBox, target);
    // The split has already taken 1.png, so this run finds nothing to sort and must still clean
    // its target.
    run(classifyJob);
    // The log is not cleared between the jobs, so it holds one such line from each, and each
    // counts only the one real leftover.
    EXPECT_EQ(log.lines.filter(QStringLiteral("已清理上次中断留下的临时文件：1个")).size(), 2) << log.shown();
    QStringList inTarget = alike;
    // The tree comes back sorted, so the expected names have to be sorted as well.
    inTarget.sort();
    EXPECT_EQ(fx::tree(target), inTarget);
    QStringList inSubfolder = alike;
    inSubfolder << QStringLiteral("1.png") << QStringLiteral("deeper/.zelvor-move-x1y2z3");
    inSubfolder.sort();
    EXPECT_EQ(fx::tree(parent + QStringLiteral("/a")), inSubfolder);
}

// A count the split cannot use is refused with a line that says so, in both modes; digits followed by
// other text are read as the count they start with.
TEST_F(SortingTest, SplitRefusesACountItCannotUse) {
    const QString material = at(QStringLiteral("m")), parent = at(QStringLiteral("p"));
    for (int i = 1; i <= 3; ++i) fx::writeFile(material + QStringLiteral("/%1.mp4").arg(i), "x");
    const QString notation = QStringLiteral("每个子目录的数量请直接填写整数（不能写成“%1”），没有移动文件");
    const QString tooLarge = QStringLiteral("每个子目录的数量太大：%1，没有移动文件");
    const QString notEnough = QStringLiteral("每个子目录%1个，但素材目录只有3个文件，一个子目录也分不满，没有移动文件");
    struct Case {
        QString count;
        QString created, existing;  // the line in each mode; empty: the files are split
    };
    // 2147483648 is one more than a 32-bit int can hold and the twenty digits exceed 64 bits too;
    // both must be called too large, not wrap around. 2147483647 still fits, so it is refused only
    // for exceeding the three files. Spaces around the value are dropped before it is quoted, as
    // 2E+3 shows.
    const Case cases[] = {
        {"2147483648", tooLarge.arg("2147483648"), tooLarge.arg("2147483648")},
        {"99999999999999999999", tooLarge.arg("99999999999999999999"), tooLarge.arg("99999999999999999999")},
        {"1e9", notation.arg("1e9"), notation.arg("1e9")},
        {" 2E+3 ", notation.arg("2E+3"), notation.arg("2E+3")},
        {"1.5", notation.arg("1.5"), notation.arg("1.5")},
        {"1,000", notation.arg("1,000"), notation.arg("1,000")},
        {"1000000000", notEnough.arg(1000000000), {}},  // existing subfolders: all go to the first
        {"4", notEnough.arg(4), {}},
        {"2147483647", notEnough.arg(2147483647), {}},
        {"2个", {}, {}},
        {"3e", {}, {}},  // no number follows the e
    };
    for (const bool existing : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE((existing ? "existing " : "created ") + c.count.toStdString());
            // Folders and files left by the case before would change the count or the order, so
            // the parent is rebuilt with two empty subfolders.
            QDir(parent).removeRecursively();
            QDir().mkpath(parent + QStringLiteral("/a"));
            QDir().mkpath(parent + QStringLiteral("/b"));
            form.setText(sorting::kSplitMaterialBox, material);
            form.setText(sorting::kSplitParentBox, parent);
            form.setText(kSplitCount, c.count);
            form.setChecked(existing ? sorting::kSplitExistingRadio
                                     : sorting::kSplitCreateRadio,
                            true);
            log.lines.clear();
            run(splitJob);
            const QString line = existing ? c.existing : c.created;
            if (!line.isEmpty()) {
                EXPECT_EQ(log.lines, QStringList{line});
                EXPECT_EQ(namesIn(material).size(), 3);
                // The tree lists files only, so the empty a and b do not show here.
                EXPECT_EQ(fx::tree(parent), QStringList());
            } else {
                ASSERT_EQ(log.lines.size(), 1) << log.shown();
                EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("分配素材完成：成功"))) << log.shown();
                // Only some of the files have to be gone: a count of 2 in created mode fills one
                // folder and leaves the third file behind.
                EXPECT_LT(namesIn(material).size(), 3);
            }
            // Puts the files back for the next case, whose messages depend on exactly three. The
            // tree gives paths relative to the parent, so the subfolder is cut off on the way
            // back.
            for (const QString& f : fx::tree(parent))
                QFile::rename(parent + u'/' + f, material + u'/' + QFileInfo(f).fileName());
        }
    }
}

// A split with nothing to move, or nowhere to move it, says so.
TEST_F(SortingTest, SplitSaysWhenThereIsNothingToDo) {
    const QString material = at(QStringLiteral("m")), parent = at(QStringLiteral("p"));
    QDir().mkpath(material);
    QDir().mkpath(parent);
    fx::writeFile(material + QStringLiteral("/notes.txt"), "x");
    form.setText(sorting::kSplitMaterialBox, material);
    form.setText(sorting::kSplitParentBox, parent);
    run(splitJob);
    // The parent has no subfolders at this point either, so this single line also shows that the
    // material is checked first.
    EXPECT_EQ(log.lines,
              QStringList{QStringLiteral("素材目录中没有可以分配的视频或图片（mp4、jpg、png等），没有移动文件：") +
                          QDir::toNativeSeparators(material)});
    fx::writeFile(material + QStringLiteral("/1.mp4"), "x");
    log.lines.clear();
    run(splitJob);  // the existing-subfolders mode, and the parent has none
    EXPECT_EQ(
        log.lines,
        QStringList{QStringLiteral("父目录中没有子目录，没有移动文件（要自动创建子目录请选择“父目录不存在子目录”）：") +
                    QDir::toNativeSeparators(parent)});
    EXPECT_EQ(namesIn(material), (QStringList{"1.mp4", "notes.txt"}));
}

TEST_F(SortingTest, SplitRefusesBadSettings) {
    const QString material = at(QStringLiteral("m")), parent = at(QStringLiteral("p"));
    QDir().mkpath(parent + "/a");
    fx::writeFile(material + QStringLiteral("/1.mp4"), "x");
    // Zero, a negative number, plain text and an empty box share one message. A missing material
    // folder and a parent of only spaces share the other, so the spaces must be trimmed before the
    // check.
    const struct {
        QString material, parent, count, message;
    } cases[] = {
        {material, parent, "0", "每个子目录的数量必须是大于0的整数"},
        {material, parent, "-3", "每个子目录的数量必须是大于0的整数"},
        {material, parent, "abc", "每个子目录的数量必须是大于0的整数"},
        {material, parent, "", "每个子目录的数量必须是大于0的整数"},
        {"", parent, "5", "请先设置要处理的素材目录"},
        {material, "  ", "5", "请先设置要处理的素材目录"},
    };
    // The settings are checked alike in both modes, and each refusal is the only line of its run.
    for (const bool existing : {true, false}) {
        form.setChecked(existing ? sorting::kSplitExistingRadio
                                 : sorting::kSplitCreateRadio,
                        true);
        for (const auto& c : cases) {
            form.setText(sorting::kSplitMaterialBox, c.material);
            form.setText(sorting::kSplitParentBox, c.parent);
            form.setText(kSplitCount, c.count);
            log.lines.clear();
            run(splitJob);
            EXPECT_EQ(log.lines, QStringList{c.message}) << c.count.toStdString();
        }
    }
    // Checked once after all twelve runs: a file moved by any of them would be missing here, since
    // nothing puts files back in between.
    EXPECT_EQ(namesIn(material), QStringList{"1.mp4"});
    EXPECT_EQ(fx::tree(parent), QStringList());
}
}  // namespace
