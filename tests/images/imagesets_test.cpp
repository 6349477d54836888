/*
 * Runs downloadImageSet against a loopback HTTP server and checks what the user would notice: log
 * lines, files on disk, requests sent and folders opened. The fixture's server answers a good JPEG
 * except for the numbers held in four atomics, which a test sets before a run and may change
 * between runs. Each call of the fixture's download helper starts with an empty log and request
 * list, while the files on disk and the list of opened folders carry over, so repeat runs within a
 * test build on earlier ones.
 */
#include "images/imagesets.h"

#include <QDir>

#include "app/main_controls.h"
#include "shell/jobhost.h"
#include "shell/windowservices.h"
#include "support/loopback_server.h"
#include "support/tool_fixture.h"

namespace {
std::string smallJpeg() {
    return fx::pictureBytes("JPG", Qt::darkCyan, 8, 8).toStdString();
}

// Records the folders a job asks to show.
struct OpenedFolders : JobHost, WindowServices {
    bool ask(const QString&, const QString&) override { return false; }
    bool showDownload(std::shared_ptr<DownloadSession>) override { return false; }
    // Appends without removing duplicates, so the list length counts the runs that opened a
    // folder.
    void openFolder(const QString& path) override { opened << path; }
    void endProgram() override {}
    QStringList opened;
};

// Compares the text of the job name, not the pointer. The result is a reference, so an unknown
// name has nothing to return and ends the test program.
const ImageSet& set(const char* job) {
    for (const ImageSet& s : imageSets())
        if (qstrcmp(s.job, job) == 0) return s;
    std::abort();
}

class ImageSets : public ToolTest {
   protected:
    ImageSets() : ToolTest(controlsForWindow(QStringLiteral("quick"))) {}
    void SetUp() override {
        ToolTest::SetUp();
        app.runDir = at("run");
        app.dataRoot = at("data");
        ASSERT_TRUE(QDir().mkpath(app.runDir));
        // Needed for the check that a whole set travels over one connection.
        server.setKeepAlive(true);
    }
    void download(const ImageSet& s) {
        // Log and requests restart here, so line indexes and request counts in the tests refer to
        // the latest run alone; host.opened is not reset.
        log.lines.clear();
        server.clear();
        JobContext ctx{form, log, stop, app, s.button, &host, &host};
        downloadImageSet(ctx, s);
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> p;
        for (const auto& r : server.requests()) p.push_back(r.path());
        return p;
    }

    // The handler reads the members from here to hugeBytes, so they stand before the server: they
    // are built first and destroyed after it. hugeBytes is also made from jpeg and must follow it.
    const std::string jpeg = smallJpeg();
    std::atomic<int> missing{0};  // this number answers 404
    std::atomic<int> cut{0};      // this number sends half a picture (with a length that fits)
    std::atomic<int> png{0};      // this number answers with a PNG
    std::atomic<int> huge{0};     // this number sends a few hundred bytes whose header names 65000 x 65000
    const std::string pngBytes = fx::pictureBytes("PNG", Qt::darkCyan, 8, 8).toStdString();
    const std::string hugeBytes = fx::jpegClaimingSize(QByteArray::fromStdString(jpeg), 65000, 65000).toStdString();
    fx::LoopbackServer server{[this](const fx::HttpRequest& r) {
        // Loads the number at each request, so a test can change it between runs: 7 matches
        // "/7.jpg". Zero switches a case off, since the sets count from 1.
        const auto is = [&r](const std::atomic<int>& n) { return r.path() == "/" + std::to_string(n.load()) + ".jpg"; };
        if (is(missing)) return fx::HttpResponse{404, {}, "no"};
        if (is(cut)) return fx::HttpResponse{200, {}, jpeg.substr(0, jpeg.size() / 2)};
        // The header says JPEG while the body is PNG, so a file saved as .png can only have got
        // its name from the bytes.
        if (is(png)) return fx::HttpResponse{200, {{"Content-Type", "image/jpeg"}}, pngBytes};
        if (is(huge)) return fx::HttpResponse{200, {{"Content-Type", "image/jpeg"}}, hugeBytes};
        return fx::HttpResponse{200, {{"Content-Type", "image/jpeg"}}, jpeg};
    }};
    OpenedFolders host;
};
}  // namespace

TEST_F(ImageSets, TheMountainSetOverOneConnectionWithAGapThenOnlyWhatIsMissing) {
    const ImageSet& mountains = set("imageset-mountains");
    // The address ends in a slash here and has none in the other tests; both must lead to requests
    // such as "/7.jpg".
    app.services.setValue(settings::kImageset1Url, QString::fromStdString(server.url()) + "/");
    missing = 7;
    cut = 9;
    png = 8;
    huge = 10;
    download(mountains);

    const QString folder = at("run/下载/山峰图片885");
    const QString shown = QDir::toNativeSeparators(folder + u'/');
    QStringList files = QDir(folder).entryList(QDir::Files);
    // 885 numbers less the failures 7, 9 and 10; number 8 counts, as 8.png.
    EXPECT_EQ(files.size(), 882);
    EXPECT_FALSE(files.contains("7.jpg"));
    EXPECT_FALSE(files.contains("9.jpg"));
    EXPECT_FALSE(files.contains("10.jpg"));
    EXPECT_FALSE(files.contains("8.jpg"));  // named by what it holds
    EXPECT_EQ(fx::readFile(folder + "/8.png").toStdString(), pngBytes);
    EXPECT_EQ(fx::readFile(folder + "/885.jpg").toStdString(), jpeg);
    // One opening line, 885 picture lines and one closing line, so log.lines[n] belongs to picture
    // n.
    ASSERT_EQ(log.lines.size(), 887);
    EXPECT_EQ(log.lines.first(), "开始下载山峰图片，保存在：" + shown);
    EXPECT_EQ(log.lines[1], QStringLiteral("下载山峰图片：1.jpg"));
    EXPECT_TRUE(log.lines[7].startsWith(QStringLiteral("下载山峰图片失败：7.jpg（"))) << log.lines[7].toStdString();
    EXPECT_EQ(log.lines[8], QStringLiteral("下载山峰图片：8.png"));
    EXPECT_EQ(log.lines[9], QStringLiteral("下载山峰图片失败：9.jpg（图片不完整或无法读取）"));
    // 65000 x 65000 is 4,225,000,000 pixels, far above the limit of 250 million.
    EXPECT_EQ(log.lines[10], QStringLiteral("下载山峰图片失败：10.jpg（图片尺寸 65000x65000 超过2.5亿像素上限）"));
    EXPECT_EQ(log.lines[885], QStringLiteral("下载山峰图片：885.jpg"));
    EXPECT_EQ(log.lines.last(), "下载山峰图片完成，保存在：" + shown + "，共882张，失败3张");
    EXPECT_EQ(host.opened, QStringList{folder});
    EXPECT_EQ(server.requestCount(), 885u);
    EXPECT_EQ(server.connectionCount(), 1u);  // the whole set, the missing file included, on one connection

    // Clicking again fetches only the missing files (8.png is there); once all are there, nothing is asked for.
    missing = 0;
    cut = 0;
    huge = 0;
    download(mountains);
    EXPECT_EQ(paths(), (std::vector<std::string>{"/7.jpg", "/9.jpg", "/10.jpg"}));
    EXPECT_EQ(log.lines[8], QStringLiteral("下载山峰图片：8.png"));
    EXPECT_EQ(log.lines.last(), "下载山峰图片完成，保存在：" + shown + "，共885张，失败0张");
    download(mountains);
    EXPECT_EQ(server.requestCount(), 0u);
    // Pictures already present still get their line, so the log is as long as after a full
    // download.
    EXPECT_EQ(log.lines.size(), 887);
    EXPECT_EQ(host.opened.size(), 3);
}

TEST_F(ImageSets, EachSetEndsWithItsLastNumberInItsOwnFolder) {
    struct Case {
        const char* job;
        settings::Key setting;
        const char* folder;
        int count;
        const char* fileLine;
    } cases[] = {
        {"imageset-mountains", settings::kImageset1Url, "山峰图片885", 885, "下载山峰图片："},
        {"imageset-portraits", settings::kImageset2Url, "美女图片999", 999, "下载美女图片："},
        {"imageset-landscapes", settings::kImageset3Url, "风景背景图片733", 733, "下载风景背景图片："},
    };
    for (const Case& c : cases) {
        app.services.setValue(c.setting, QString::fromStdString(server.url()));
        // All but the last are there already: a plain file counts as present and is left alone.
        const QString folder = at("run/下载/") + QString::fromUtf8(c.folder);
        // Stops one short of the count, 884 files for the first set, which leaves a single picture
        // to fetch. The text "kept" is no picture, so presence alone must decide.
        for (int n = 1; n < c.count; ++n) fx::writeFile(folder + u'/' + QString::number(n) + ".jpg", "kept");
        download(set(c.job));
        EXPECT_EQ(paths(), std::vector<std::string>{"/" + std::to_string(c.count) + ".jpg"}) << c.job;
        EXPECT_EQ(log.lines.size(), c.count + 2) << c.job;
        // The last line is the summary; the one before it belongs to the highest number.
        EXPECT_EQ(log.lines[log.lines.size() - 2], QString::fromUtf8(c.fileLine) + QString::number(c.count) + ".jpg");
        EXPECT_TRUE(log.lines.last().endsWith(QStringLiteral("，共%1张，失败0张").arg(c.count))) << c.job;
        EXPECT_EQ(fx::readFile(folder + "/1.jpg"), QByteArray("kept"));
    }
}

TEST_F(ImageSets, WithoutAnAddressNothingStartsAndAReadOnlyProgramFolderGivesWayToTheDataRoot) {
    download(set("imageset-portraits"));
    EXPECT_EQ(log.lines, QStringList{"图片素材地址还没有设置（日志栏“服务设置”：imageset2_url）"});
    // The address is checked before any folder is made.
    EXPECT_FALSE(fx::exists(at("run/下载")));
    EXPECT_TRUE(host.opened.isEmpty());

    app.services.setValue(settings::kImageset3Url, QString::fromStdString(server.url()));
    app.runDir = at("missing-run-dir");  // not a writable folder
    const QString folder = at("data/下载/风景背景图片733");
    // With all 733 files already under the data root, the run finds its pictures only if it looks
    // in the fallback folder.
    for (int n = 1; n <= 733; ++n) fx::writeFile(folder + u'/' + QString::number(n) + ".jpg", "x");
    download(set("imageset-landscapes"));
    // Said once, before the set starts.
    EXPECT_EQ(log.lines.mid(0, 2),
              (QStringList{"找不到程序所在的目录，输出文件保存在数据目录下：" + QDir::toNativeSeparators(at("data")),
                           "开始下载风景背景图片，保存在：" + QDir::toNativeSeparators(folder + u'/')}));
    EXPECT_EQ(log.lines.filter("数据目录").size(), 1);
    EXPECT_EQ(host.opened, QStringList{folder});
}
