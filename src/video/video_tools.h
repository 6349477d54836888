#pragma once

#include <QString>
#include <QStringList>

#include "components/componentdownload.h"
#include "journal/plan.h"

struct JobContext;

// The editing page of the quick tools: transcoding and cover screenshots with FFmpeg.
namespace video {
inline const QString kTranscodeGroup = QStringLiteral("分组框_万能转码");
inline const QString kSourceBox = QStringLiteral("编辑框_待转码素材目录");
inline const QString kPickSourceButton = QStringLiteral("按钮_选择万能转码目录");
inline const QString kOutputBox = QStringLiteral("编辑框_万能转码成品");
inline const QString kPickOutputButton = QStringLiteral("按钮_选择转码文件夹");
inline const QString kFormatBox = QStringLiteral("编辑框_万能转码输出格式");
inline const QString kWidthBox = QStringLiteral("编辑框_输出宽度1");
inline const QString kHeightBox = QStringLiteral("编辑框_输出高度1");
inline const QString kBitRateBox = QStringLiteral("编辑框_输出比特率1");
inline const QString kFrameRateBox = QStringLiteral("编辑框_输出帧率1");
inline const QString kForceCheck = QStringLiteral("选择框_万能转码强制修改分辨率");
inline const QString kGpuCheck = QStringLiteral("选择框_GPU");
inline const QString kDeleteCheck = QStringLiteral("选择框_转码_删除原素材");
inline const QString kTranscodeButton = QStringLiteral("按钮_万能转码");
inline const QString kTranscodePreviewButton = QStringLiteral("按钮_预览万能转码");  // 预览 beside it
inline const QString kTranscodeStatus = QStringLiteral("标签_万能转码提示");
inline const QString kTranscodeBar = QStringLiteral("进度条_转码");
inline const QString kScreenshotGroup = QStringLiteral("分组框_封面制作");
inline const QString kVideoBox = QStringLiteral("编辑框_待提取视频目录");
inline const QString kPickVideoButton = QStringLiteral("按钮_浏览制作封面目录");
inline const QString kLowSecondBox = QStringLiteral("编辑框_提取秒数");
inline const QString kHighSecondBox = QStringLiteral("编辑框_提取秒数1");
inline const QString kScreenshotButton = QStringLiteral("按钮_截图");
inline const QString kScreenshotPreviewButton = QStringLiteral("按钮_预览截图");  // 预览 beside it
inline const QString kScreenshotBar = QStringLiteral("进度条_截图");
inline const QString kComponentStatusLabel = QStringLiteral("标签_组件下载进度");
}  // namespace video

// The transcode boxes as typed; they reach FFmpeg unchecked, each as one argument.
struct TranscodeSettings {
    QString width = QStringLiteral("1080");
    QString height = QStringLiteral("1920");
    QString bitRate = QStringLiteral("3.8M");
    QString frameRate = QStringLiteral("30");
    bool forceRateAndBitRate = true;
    bool gpu = false;
};

// One file's FFmpeg command as an argument list, program first. Paths are inserted whole, so their
// text never changes what the command does.
QStringList transcodeArguments(const QString& ffmpeg, const QString& source, const QString& output,
                               const TranscodeSettings& settings);
// Cover command: variant 1 seeks before the input, variant 2 after it.
QStringList screenshotArguments(int variant, const QString& ffmpeg, const QString& video, const QString& cover,
                                qint64 second);
// How many other seconds a cover tries after a nearly black or one-colour frame.
constexpr int kOtherCoverSeconds = 4;
// Those seconds: one second further out each step, later before earlier, inside low..high (either
// order, never below 0) and before the video's end (durationSeconds < 0: unknown); at most
// kOtherCoverSeconds. Bounds that hold one second only (5 to 5) have no other inside them: then the
// seconds right after them. None when drawn itself is outside the bounds or past the end.
QList<qint64> otherCoverSeconds(qint64 drawn, qint64 low, qint64 high, double durationSeconds);
// One video's cover (the video's name with .jpg) from the frame at second, decoded in process or, when the
// reader cannot read the clip or ffmpeg is the data root's own, by ffmpeg's command lines. When that frame
// is nearly black or one colour, the otherCoverSeconds are tried and the first frame that is not becomes
// the cover, with the line "画面过暗，改用第N秒"; when every one is, the drawn frame stays. A picture
// standing under the cover's name goes to the trash, journalled. False (after a line saying why, when
// known) when no cover was written, or when stopped was set by a stop.
bool takeCover(JobContext& ctx, const QString& ffmpeg, const QString& video, qint64 second, qint64 low, qint64 high,
               bool& stopped);
// HH:MM:SS of a second count, whole days dropped.
QString timeText(qint64 second);
// The second drawn from the two boxes' texts, each read from its leading digits (none: 0), in either order.
qint64 drawSecond(const QString& low, const QString& high);
// Every file below folder: subfolders depth first (each before its own subfolders), the folder's own
// files last. Nothing at or below skipFolder is listed.
QStringList transcodeListing(const QString& folder, const QString& skipFolder, QStringList* notUtf8Folders = nullptr);

// The component check: sets the status caption when FFmpeg is there; otherwise disables the
// screenshot button, asks, and on OK downloads it (the button is enabled again whatever the outcome).
void EnsureFfmpeg(JobContext& ctx, const ComponentDownloadOptions& options = {});

void transcodeJob(JobContext& ctx);
// The files transcodeJob would transcode, with their outputs, planned without touching a file: steps
// (the trash) for the sources when 转码成功后删除原素材 is ticked.
journal::Planned planTranscode(JobContext& ctx);
// A plan transcoded as transcodeJob does, after the FFmpeg check. seen: a run started from the preview;
// a source changed or gone since is left with a line, and only sources it listed as going go.
void carryTranscode(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen = nullptr);
// The sources transcodeJob would send to the trash after success, as dry-run lines; nothing is touched.
QStringList transcodeDryRun(JobContext& ctx);
// Every frame is taken in process (the frame reader, several clips at once) unless the user put an FFmpeg
// of their own under the data root; FFmpeg's command lines, one at a time, take the clips the reader
// cannot read. A picture standing under a cover's name goes to the trash first, journalled.
void screenshotJob(JobContext& ctx);
// Every video's cover screenshotJob would take, planned without touching a file: steps (replace) for
// the pictures of the user's standing under a cover's name.
journal::Planned planScreenshots(JobContext& ctx);
// The covers of a plan taken as screenshotJob does, after the FFmpeg check. seen: a run started from the
// preview; a video whose cover changed since (or came, where there was none) is left with a line.
void carryScreenshots(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen = nullptr);
