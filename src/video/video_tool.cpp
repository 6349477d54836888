/*
 * Builds the one ToolModule that describes the FFmpeg page: its controls, their layout, the folder
 * pickers and the jobs. The control names from video_tools.h tie these parts together, since the
 * same name creates a control, places it on the page, links it to a picker and declares it as used
 * by a job. Entering the page starts the component check, while the transcode and screenshot
 * buttons start the real work. Both of those jobs also get a preview, made from a plan function
 * and a carry function.
 */
#include "journal/preview.h"
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"
#include "video/video_tools.h"

using namespace video;

const ToolModule& videoTool() {
    // The module is built on the first call and kept until the program ends, so the returned
    // reference stays valid. C++ runs this initialiser once even when several threads make the
    // first call together.
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kQuick;
        t.position = 3;
        t.caption = QStringLiteral("剪辑功能");
        // Declares each control with its starting value; where it stands is decided by t.page
        // below. The transcode values agree with the defaults of TranscodeSettings, so the two
        // need changing together. Left untouched, they make transcodeArguments produce -s
        // 1080x1920 -r 30 -b 3.8M, without the GPU encoder.
        t.controls = {group(kTranscodeGroup, QStringLiteral("万能转码，把其他素材转码成mp4（批量修改分辨率）")),
                      edit(kSourceBox),
                      button(kPickSourceButton, QStringLiteral("浏览")),
                      edit(kOutputBox),
                      button(kPickOutputButton, QStringLiteral("...")),
                      edit(kFormatBox, QStringLiteral("mp4")),
                      edit(kWidthBox, QStringLiteral("1080")),
                      edit(kHeightBox, QStringLiteral("1920")),
                      edit(kBitRateBox, QStringLiteral("3.8M")),
                      edit(kFrameRateBox, QStringLiteral("30")),
                      check(kForceCheck, QStringLiteral("强制修改比特率和帧率"), true),
                      check(kGpuCheck, QStringLiteral("启用GPU加速功能（n卡）")),
                      check(kDeleteCheck, QStringLiteral("转码成功后删除原素材")),
                      button(kTranscodeButton, QStringLiteral("开始转码")),
                      label(kTranscodeStatus, QStringLiteral("注意，此转码支持视频")),
                      progress(kTranscodeBar),
                      group(kScreenshotGroup, QStringLiteral("从视频指定位置截取封面图")),
                      edit(kVideoBox),
                      button(kPickVideoButton, QStringLiteral("浏览")),
                      edit(kLowSecondBox, QStringLiteral("5")),
                      edit(kHighSecondBox, QStringLiteral("5")),
                      button(kScreenshotButton, QStringLiteral("开始截图")),
                      progress(kScreenshotBar),
                      label(kComponentStatusLabel, QString())};
        // Two panels side by side with the same stretch. Every control in t.controls is placed
        // here once under the same name, so a control added above needs a place here as well. The
        // component label stands outside the screenshot group, and the check it reports on serves
        // the transcode too.
        t.page = row(
            {group(kTranscodeGroup,
                   form({field(QStringLiteral("素材目录："), row({control(kSourceBox).tip(QStringLiteral("要转码的素材所在文件夹，会读取子目录")), control(kPickSourceButton)})),
                         field(QStringLiteral("保存目录："),
                               row({control(kOutputBox).tip(QStringLiteral("转码后的文件保存到这里；留空时保存到素材目录下的“已转码”")), control(kPickOutputButton).width(40)})),
                         field(QStringLiteral("输出格式："), control(kFormatBox).width(80).tip(QStringLiteral("转码后文件的格式（扩展名），例如 mp4"))),
                         field(QStringLiteral("分辨率："),
                               packedRow({text(QStringLiteral("宽")), control(kWidthBox).width(80).tip(QStringLiteral("转码后视频的宽度（像素）")),
                                          text(QStringLiteral("高")), control(kHeightBox).width(80).tip(QStringLiteral("转码后视频的高度（像素）"))})),
                         field(QStringLiteral("比特率："), control(kBitRateBox).width(80).tip(QStringLiteral("转码后视频每秒的数据量（比特率）：3.8M 即每秒 3.8 兆比特，越大越清晰、文件越大"))),
                         field(QStringLiteral("帧率："), control(kFrameRateBox).width(80).tip(QStringLiteral("转码后视频每秒的帧数"))),
                         control(kForceCheck).tip(QStringLiteral("勾选：按上面的比特率和帧率转码；不勾选：由 FFmpeg 自己决定")),
                         control(kGpuCheck).tip(QStringLiteral("用 NVIDIA 显卡编码（h264_nvenc），需要支持它的显卡和驱动")),
                         control(kDeleteCheck).tip(QStringLiteral("每个文件转码成功后，把原素材放进回收站（可撤销）")), start(kTranscodeButton),
                         control(kTranscodeStatus), control(kTranscodeBar)}))
                 .stretchBy(1)
                 .alignTop(),
             column({group(kScreenshotGroup,
                           form({field(QStringLiteral("视频目录："), row({control(kVideoBox).tip(QStringLiteral("要截取封面的视频（mp4、ts）所在文件夹，会读取子目录")), control(kPickVideoButton)})),
                                 packedRow({text(QStringLiteral("随机从第")), control(kLowSecondBox).width(60).tip(QStringLiteral("截图时间范围的起点：从视频开头算起的秒数")),
                                            text(QStringLiteral("秒至")), control(kHighSecondBox).width(60).tip(QStringLiteral("截图时间范围的终点（秒）：在起点和终点之间随机取一秒截图；两个数相同时总在这一秒，比视频短的不能截图")),
                                            text(QStringLiteral("秒截取封面"))}),
                                 hint(QStringLiteral("封面保存在视频旁边，文件名与视频相同（.jpg）。")),
                                 start(kScreenshotButton), control(kScreenshotBar)})),
                     control(kComponentStatusLabel), stretch()})
                 .stretchBy(1)});
        // Each entry joins a browse button, the title of its dialog and the box that the chosen
        // folder belongs to.
        t.pickers = {{kPickSourceButton, QStringLiteral("选择需要处理的文件夹"), kSourceBox},
                     {kPickOutputButton, QStringLiteral("请选择保存目录"), kOutputBox},
                     {kPickVideoButton, QStringLiteral("选择需要处理的文件夹"), kVideoBox}};
        // Must be the exact name of a job registered in t.jobs; the last r.add below registers
        // this one.
        t.enterJob = QStringLiteral("ffmpeg-check");
        // Captures nothing from the builder, so it can still be called after t has been returned.
        // A job that starts to use another control needs that control added to its list here.
        t.jobs = [](JobRegistry& r) {
            // What the component check writes: every FFmpeg job runs it first.
            const QList<ControlUse> component{{kComponentStatusLabel, ControlKind::Label},
                                              {kScreenshotButton, ControlKind::Button}};
            // The list covers planTranscode as well as the run: the plan reads the boxes, and the
            // run fills the output box when it was empty and updates the status and the bar.
            // component is added because EnsureFfmpeg, called first, can write the label and
            // switch the screenshot button.
            addQuickToggle(r, "transcode", kTranscodeButton, "开始转码", transcodeJob,
                           "万能转码：用 FFmpeg 把素材目录的文件转成指定格式和分辨率",
                           QList<ControlUse>{{kSourceBox, ControlKind::Edit},
                                             {kOutputBox, ControlKind::Edit},
                                             {kFormatBox, ControlKind::Edit},
                                             {kWidthBox, ControlKind::Edit},
                                             {kHeightBox, ControlKind::Edit},
                                             {kBitRateBox, ControlKind::Edit},
                                             {kFrameRateBox, ControlKind::Edit},
                                             {kForceCheck, ControlKind::Check},
                                             {kGpuCheck, ControlKind::Check},
                                             {kDeleteCheck, ControlKind::Check},
                                             {kTranscodeStatus, ControlKind::Label},
                                             {kTranscodeBar, ControlKind::Progress}} +
                               component);
            // The key repeats the name given to addQuickToggle just above. planTranscode lists the
            // files, carryTranscode runs such a list, and transcodeDryRun gives only the sources
            // bound for the trash.
            journal::offerPreview(r, QStringLiteral("transcode"), kTranscodePreviewButton, planTranscode,
                                  carryTranscode, transcodeDryRun);
            addQuickToggle(r, "screenshots", kScreenshotButton, "开始截图", screenshotJob,
                           "截取封面：从视频的随机秒数截一帧，存成同名 jpg",
                           QList<ControlUse>{{kVideoBox, ControlKind::Edit},
                                             {kLowSecondBox, ControlKind::Edit},
                                             {kHighSecondBox, ControlKind::Edit},
                                             {kScreenshotBar, ControlKind::Progress}} +
                               component);
            // No dry-run function is passed here, unlike for the transcode, whose dry run has a
            // separate answer when the sources are kept.
            journal::offerPreview(r, QStringLiteral("screenshots"), kScreenshotPreviewButton, planScreenshots,
                                  carryScreenshots);
            r.add({.name = QStringLiteral("ffmpeg-check"),
                   .window = windows::kQuick,
                   .button = QString(),  // started when the page is entered, not by a button
                   .toggle = false,
                   .run = [](JobContext& ctx) { EnsureFfmpeg(ctx); },
                   .description = QStringLiteral("检查 FFmpeg 组件，缺少时询问后下载"),
                   .touches = component});
        };
        return t;
    }();
    return tool;
}
