// Names from what a clip or picture shows: the requests as a vision model's server sees them, and the
// rename, preview, apply and undo built on their answers.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ai/text_provider.h"
#include "app/main_controls.h"
#include "rename/rename.h"
#include "rename/rename_plan.h"
#include "rename/vision.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "support/fixtures.h"
#include "support/log_lines.h"
#include "support/loopback_server.h"

namespace {
const QString kRecord = QStringLiteral("改名记录.json");

QStringList sorted(QStringList l) {
    l.sort();
    return l;
}

bool ffmpeg(const QStringList& args) {
    int code = -1;
    fx::run(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args, &code);
    return code == 0;
}

// A clip black for its first half and lit for its second: 4 s, a key frame every second.
bool darkThenLitClip(const QString& path, const QString& size = QStringLiteral("640x360")) {
    return ffmpeg({"-f", "lavfi", "-i", "color=black:size=" + size + ":rate=25:duration=2", "-f", "lavfi", "-i",
                   "testsrc2=size=" + size + ":rate=25:duration=2", "-filter_complex", "[0][1]concat=n=2:v=1", "-c:v",
                   "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25", path});
}

// Nearly black or of one colour, judged here on its own: mean luma and spread of the pixels.
bool looksBlank(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0, squares = 0;
    const double n = double(gray.width()) * gray.height();
    for (int y = 0; y < gray.height(); ++y)
        for (int x = 0; x < gray.width(); ++x) {
            const double v = gray.constScanLine(y)[x];
            sum += v;
            squares += v * v;
        }
    const double mean = sum / n;
    return mean < 24 || squares / n - mean * mean < 50;
}

// One request as the server read it.
struct Seen {
    std::string text;        // the text part
    QList<QImage> pictures;  // every image_url part, decoded
    bool allJpeg = true;     // each was data:image/jpeg;base64 and a JPEG inside
    size_t bodyBytes = 0;
};

// An OpenAI-compatible vision server: it decodes every picture of each request and answers from
// `names` by the file name the prompt mentions (else "画面").
class VisionServer {
   public:
    VisionServer() {
        server.setHandler([this](const fx::HttpRequest& r) { return answer(r); });
    }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::string url() const { return server.url() + "/v1"; }

    std::vector<std::pair<std::string, std::string>> names;  // a text the prompt holds -> the answer
    fx::LoopbackServer server;

   private:
    fx::HttpResponse answer(const fx::HttpRequest& r) {
        Seen s;
        s.bodyBytes = r.body.size();
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (r.path() != "/v1/chat/completions" || body.is_discarded()) return {404, {}, "{}"};
        for (const auto& part : body["messages"][0]["content"]) {
            if (part.value("type", "") == "text") s.text = part.value("text", "");
            if (part.value("type", "") != "image_url") continue;
            const std::string url = part["image_url"].value("url", "");
            const std::string prefix = "data:image/jpeg;base64,";
            const QByteArray bytes =
                QByteArray::fromBase64(QByteArray::fromStdString(url.substr(std::min(url.size(), prefix.size()))));
            s.allJpeg = s.allJpeg && url.rfind(prefix, 0) == 0 && bytes.startsWith("\xFF\xD8");
            s.pictures << QImage::fromData(bytes, "JPEG");
        }
        std::string name = "画面";
        for (const auto& [key, value] : names)
            if (s.text.find(key) != std::string::npos) name = value;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(s);
        }
        const nlohmann::json reply{{"choices", {{{"message", {{"content", name}}}}}},
                                   {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 5}}}};
        return {200, {{"Content-Type", "application/json"}}, reply.dump()};
    }

    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

class ContentNames : public ::testing::Test {
   protected:
    void SetUp() override {
        fx::clearServiceEnv();
        ASSERT_TRUE(tmp.isValid());
        app.runDir = tmp.path() + QStringLiteral("/run");
        app.dataRoot = tmp.path() + QStringLiteral("/data");
        app.services.setValue(settings::kTextProvider, QStringLiteral("openai"));
        app.services.setValue(settings::kTextUrl, QString::fromStdString(vision.url()));
        app.services.setValue(settings::kTextModel, QStringLiteral("看图模型"));
        app.services.setValue(settings::kVisionLongSide, QStringLiteral("256"));
        material = tmp.path() + QStringLiteral("/素材");
        QDir().mkpath(material);
        form.setText(titleRename::kFolderBox, material);
        form.setChecked(titleRename::kContentCheck, true);
        form.setText(titleRename::kContentPromptBox, QStringLiteral("看图给[标题]起个名字"));
    }

    bool run() {
        JobContext ctx{form, log, stop, app, titleRename::kRenameButton};
        titleRewriteJob(ctx, titleRename::mainSetup());
        return ctx.refused;
    }
    bool preview() {
        JobContext ctx{form, log, stop, app, titleRename::kPreviewButton};
        renamePreviewJob(ctx, titleRename::mainSetup());
        return ctx.refused;
    }
    bool apply() {
        JobContext ctx{form, log, stop, app, titleRename::kApplyButton};
        applyPreviewJob(ctx, titleRename::mainSetup());
        return ctx.refused;
    }
    void undo() {
        JobContext ctx{form, log, stop, app, titleRename::kUndoButton};
        undoRenameJob(ctx);
    }
    QString at(const QString& rel) const { return material + QLatin1Char('/') + rel; }
    QStringList tree() const { return fx::tree(material); }
    // The request whose prompt names the file.
    Seen requestFor(const std::string& name) const {
        for (const Seen& s : vision.seen())
            if (s.text == "看图给" + name + "起个名字") return s;
        ADD_FAILURE() << "no request for " << name;
        return {};
    }

    QTemporaryDir tmp;
    VisionServer vision;
    Form form{mainWindowControls()};
    fx::LogLines log;
    StopToken stop;
    AppContext app;
    QString material;
};
}  // namespace

// A clip sends its lit frames only (none of its black first half), a picture itself; both within the
// long side, as JPEGs, with the template's [标题] filled. A clip's cover is not asked about: it follows
// its clip.
TEST_F(ContentNames, RequestsCarryLitFramesAndPicturesWithinTheLongSide) {
    ASSERT_TRUE(darkThenLitClip(at(QStringLiteral("VID_0001.mp4"))));
    fx::writeFile(at(QStringLiteral("VID_0001.jpg")), fx::pictureBytes("JPG", Qt::blue, 64, 36));
    QImage photo(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("子目录"))));
    ASSERT_TRUE(photo.save(at(QStringLiteral("子目录/IMG_4411.png"))));
    form.setText(titleRename::kFormatBox, QStringLiteral("mp4|jpg png"));
    vision.names = {{"VID_0001", "“海边的日落”。"}, {"IMG_4411", "标题：彩色方格"}};

    EXPECT_FALSE(run());

    ASSERT_EQ(vision.seen().size(), 2u);  // the cover is no file of its own
    const Seen clip = requestFor("VID_0001");
    EXPECT_TRUE(clip.allJpeg);
    // 20 % of the clip and every moment near it is black: two frames go, not a black third.
    ASSERT_EQ(clip.pictures.size(), 2);
    for (const QImage& frame : clip.pictures) {
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(frame.size(), QSize(256, 144));
        EXPECT_FALSE(looksBlank(frame));
    }
    const Seen picture = requestFor("IMG_4411");
    EXPECT_TRUE(picture.allJpeg);
    ASSERT_EQ(picture.pictures.size(), 1);
    EXPECT_EQ(picture.pictures[0].size(), QSize(256, 192));

    EXPECT_EQ(tree(), sorted({kRecord, QStringLiteral("海边的日落.jpg"), QStringLiteral("海边的日落.mp4"),
                              QStringLiteral("子目录/彩色方格.png")}));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("本次用量：提示200个token，回答10个token，共2次请求")));
    EXPECT_EQ(log.lines.last(), QStringLiteral("共2个：成功2个，未改名0个，失败0个"));
    undo();
    EXPECT_EQ(tree(), sorted({kRecord, QStringLiteral("VID_0001.jpg"), QStringLiteral("VID_0001.mp4"),
                              QStringLiteral("子目录/IMG_4411.png")}));
}

// A file that cannot be decoded, and a clip with nothing lit, are skipped with a line and never sent;
// the rest of the preview goes on, is applied as edited and undone.
TEST_F(ContentNames, PreviewApplyAndUndoSkipWhatCannotBeSeen) {
    ASSERT_TRUE(darkThenLitClip(at(QStringLiteral("a.mp4")), QStringLiteral("320x240")));
    fx::writeFile(at(QStringLiteral("b.mp4")), QByteArray(4096, 'x'));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=black:size=160x120:rate=25:duration=2", "-c:v", "libx264",
                        "-preset", "veryfast", "-pix_fmt", "yuv420p", at(QStringLiteral("c.mp4"))}));
    fx::writeFile(at(QStringLiteral("d.jpg")), fx::pictureBytes("JPG", Qt::red, 40, 30).left(20));
    QImage photo(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x % 256, 255 - y, 90));
    ASSERT_TRUE(photo.save(at(QStringLiteral("e.webp")), "WEBP"));
    form.setText(titleRename::kFormatBox, QStringLiteral("mp4|jpg|webp"));
    vision.names = {{"给a起", "测试画面"}, {"给e起", "渐变"}};
    const QStringList before = tree();

    EXPECT_FALSE(preview());

    EXPECT_EQ(tree(), before);
    EXPECT_EQ(vision.seen().size(), 2u);  // a and e only
    const QList<QStringList> rows = form.rows(titleRename::kPlanList);
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0].mid(1, 3), (QStringList{"a", "测试画面", "可改名"}));
    EXPECT_EQ(rows[4].mid(1, 3), (QStringList{"e", "渐变", "可改名"}));
    for (int i : {1, 2, 3}) EXPECT_EQ(rows[i].value(2), QString()) << i;
    for (const QString& skipped :
         {QStringLiteral("2跳过【b】："), QStringLiteral("3跳过【c】：画面都过暗或只有一种颜色"),
          QStringLiteral("4跳过【d】：")})
        EXPECT_EQ(log.lines.filter(skipped).size(), 1) << skipped.toStdString() << "\n"
                                                       << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(log.lines.last(), QStringLiteral("共5个：可改名2个，不能改名0个，改写失败3个"));

    form.setCell(titleRename::kPlanList, 4, 2, QStringLiteral("改过的渐变"));
    EXPECT_FALSE(apply());
    EXPECT_EQ(vision.seen().size(), 2u);
    EXPECT_EQ(tree(), sorted({kRecord, QStringLiteral("b.mp4"), QStringLiteral("c.mp4"), QStringLiteral("d.jpg"),
                              QStringLiteral("改过的渐变.webp"), QStringLiteral("测试画面.mp4")}));
    undo();
    EXPECT_EQ(tree(), sorted(before + QStringList{kRecord}));
}

// The relay carries no pictures: the job refuses at once, in the window and headless, asking nothing.
TEST_F(ContentNames, TheRelayRefusesContentNames) {
    fx::LoopbackServer relay([](const fx::HttpRequest&) { return fx::HttpResponse{200, {}, R"({"data":"新"})"}; });
    ASSERT_TRUE(darkThenLitClip(at(QStringLiteral("a.mp4")), QStringLiteral("160x120")));
    form.setText(titleRename::kFormatBox, QStringLiteral("mp4"));
    app.services.setValue(settings::kTextProvider, QStringLiteral("relay"));
    app.services.setValue(settings::kRelayUrl, QString::fromStdString(relay.url()));
    for (const bool previewing : {false, true}) {
        log.lines.clear();
        EXPECT_TRUE(previewing ? preview() : run());
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("中转服务不能发送图片")));
    }
    EXPECT_EQ(relay.requestCount(), 0u);

    int code = -1;
    const QString out = QString::fromUtf8(fx::run(
        fx::toolPath(QStringLiteral("zelvor-cli")),
        {"run", "rename", "--set", titleRename::kFolderBox + "=" + material, "--set",
         titleRename::kContentCheck + "=真"},
        &code, {"ZELVOR_DATA_ROOT=" + app.dataRoot, "ZELVOR_RELAY_URL=" + QString::fromStdString(relay.url())}));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(out.contains(QStringLiteral("中转服务不能发送图片"))) << out.toStdString();
    EXPECT_EQ(relay.requestCount(), 0u);
    EXPECT_EQ(tree(), QStringList{QStringLiteral("a.mp4")});
}

// Headless, the option is a control like the others.
TEST_F(ContentNames, HeadlessRunsWithTheOption) {
    ASSERT_TRUE(darkThenLitClip(at(QStringLiteral("a.mp4")), QStringLiteral("320x240")));
    vision.names = {{"a", "测试画面"}};
    int code = -1;
    const QString out = QString::fromUtf8(
        fx::run(fx::toolPath(QStringLiteral("zelvor-cli")),
                {"run", "rename", "--set", titleRename::kFolderBox + "=" + material, "--set",
                 titleRename::kContentCheck + "=真", "--set", titleRename::kFormatBox + "=mp4"},
                &code,
                {"ZELVOR_DATA_ROOT=" + app.dataRoot, "ZELVOR_TEXT_PROVIDER=openai",
                 "ZELVOR_TEXT_URL=" + QString::fromStdString(vision.url()), "ZELVOR_VISION_LONG_SIDE=100"}));
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("1改名前【a】改名后【测试画面】"))) << out.toStdString();
    EXPECT_EQ(tree(), sorted({kRecord, QStringLiteral("测试画面.mp4")}));
    const std::vector<Seen> seen = vision.seen();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_FALSE(seen[0].pictures.isEmpty());
    for (const QImage& frame : seen[0].pictures) EXPECT_EQ(std::max(frame.width(), frame.height()), 100);
    // The default template, since the window's was never saved: it mentions the old name.
    EXPECT_NE(seen[0].text.find("原文件名是：a"), std::string::npos);
}

// A picture whose JPEG would pass the bound is sent smaller, never over it; the size worked out
// beforehand is the size sent.
TEST_F(ContentNames, RequestBodiesStayWithinTheBound) {
    QImage noise(1600, 1200, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, random.generate() | 0xff000000u);
    ASSERT_TRUE(noise.save(at(QStringLiteral("noise.png"))));
    form.setText(titleRename::kFormatBox, QStringLiteral("png"));
    app.services.setValue(settings::kVisionLongSide, QStringLiteral("1600"));
    app.services.setValue(settings::kVisionMaxRequestMb, QStringLiteral("0.25"));

    EXPECT_FALSE(run());

    ASSERT_EQ(vision.seen().size(), 1u);
    const Seen s = vision.seen()[0];
    EXPECT_LE(s.bodyBytes, size_t(0.25 * 1024 * 1024));
    ASSERT_EQ(s.pictures.size(), 1);
    EXPECT_LT(s.pictures[0].width(), 1600);  // quality alone cannot bring noise this far down
    EXPECT_EQ(tree(), sorted({kRecord, QStringLiteral("画面.png")}));

    // The size computed without building the body is the body's size.
    const QList<QByteArray> jpegs{QByteArray(1000, 'a'), QByteArray(1001, 'b'), QByteArray(1002, 'c')};
    fx::LoopbackServer echo([](const fx::HttpRequest& r) {
        return fx::HttpResponse{
            200, {}, nlohmann::json{{"choices", {{{"message", {{"content", std::to_string(r.body.size())}}}}}}}.dump()};
    });
    ServiceConfig config;
    config.setValue(settings::kTextProvider, QStringLiteral("openai"));
    config.setValue(settings::kTextUrl, QString::fromStdString(echo.url()));
    const QString prompt = QStringLiteral("“引号”\n与\\斜杠");
    const TextAnswer a = askTextWithPictures(config, prompt, jpegs, TextRequest{});
    ASSERT_TRUE(a.ok()) << a.failure.toStdString();
    EXPECT_TRUE(a.text.contains(QString::number(pictureRequestBytes(config, prompt, {1000, 1001, 1002}))))
        << a.text.toStdString();

    // Over the bound: nothing is sent.
    config.setValue(settings::kVisionMaxRequestMb, QStringLiteral("0.001"));
    const size_t sent = echo.requestCount();
    EXPECT_FALSE(askTextWithPictures(config, prompt, jpegs, TextRequest{}).ok());
    EXPECT_EQ(echo.requestCount(), sent);
}

// Fitting goes down in quality, then in size, and says so when even the smallest does not fit.
TEST(ContentPictures, FittingKeepsEveryPictureOrSaysWhy) {
    QImage noise(640, 480, QImage::Format_RGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, random.generate() | 0xff000000u);
    const auto sum = [](const QList<qint64>& sizes) {
        qint64 total = 0;
        for (const qint64 s : sizes) total += s;
        return total;
    };
    const vision::Fitted roomy = vision::fitToRequest({noise, noise}, 10 << 20, sum);
    ASSERT_EQ(roomy.jpegs.size(), 2);
    EXPECT_EQ(roomy.quality, 85);
    EXPECT_EQ(roomy.longSide, 640);
    const vision::Fitted tight = vision::fitToRequest({noise, noise}, 60000, sum);
    ASSERT_EQ(tight.jpegs.size(), 2);
    EXPECT_LE(tight.bytes, 60000);
    EXPECT_EQ(tight.bytes, tight.jpegs[0].size() + tight.jpegs[1].size());
    EXPECT_LT(tight.longSide, 640);
    const vision::Fitted none = vision::fitToRequest({noise}, 100, sum);
    EXPECT_TRUE(none.jpegs.isEmpty());
    EXPECT_FALSE(none.problem.isEmpty());
}

// What a vision model answers becomes a name: its first line without a label, quotes or a full stop;
// the template's [标题] is the file's name, the length limit is added.
TEST(ContentPictures, PromptsAndAnswers) {
    EXPECT_EQ(contentPrompt(QStringLiteral("[标题]和[标题]"), QStringLiteral("IMG_1"), QString()),
              QStringLiteral("IMG_1和IMG_1"));
    EXPECT_EQ(contentPrompt(QStringLiteral("  "), QStringLiteral("IMG_1"), QStringLiteral("12")),
              defaultContentPrompt().replace(QStringLiteral("[标题]"), QStringLiteral("IMG_1")) +
                  QStringLiteral("标题不超过12个字。"));
    const struct {
        const char* answer;
        const char* name;
    } cases[] = {{"标题：“海边日落”。", "海边日落"},
                 {"\n\n《猫咪午睡》\n这是一只猫", "猫咪午睡"},
                 {"Title: 'sunset'", "sunset"},
                 {"“一个”和“两个”", "“一个”和“两个”"},
                 {"厨房里做饭！", "厨房里做饭"}};
    for (const auto& c : cases)
        EXPECT_EQ(contentTitle(QString::fromUtf8(c.answer)), QString::fromUtf8(c.name)) << c.answer;
    EXPECT_EQ(typedFormats(QStringLiteral(" .mp4|MP4, jpg；png 、webp mp4")),
              (QStringList{"mp4", "jpg", "png", "webp"}));
}
