/*
 * Describes the cover page as one shared module: its controls, their layout, the folder pickers
 * and the job behind the start button. The parts are joined only by the control names from the
 * covers namespace, and the cover job looks its boxes up by those same names. A control is
 * therefore declared first, then placed in the layout, and listed with the job if the job uses it.
 */
#include "images/covers.h"
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"

using namespace covers;

// The module is built on the first call and kept in a function static, so later calls return the
// same object and its reference stays valid until the program ends.
const ToolModule& coversTool() {
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kMain;
        t.position = 1;
        t.caption = QStringLiteral("制作封面图");
        // The job asks only kFromFolder and kRatio34; when one is unchecked, the other choice of
        // its pair applies. The ratio counts for titles alone, since folder mode takes it from
        // each video's frame size. With the default template, title A at 3:4 becomes
        // "生成视频封面图片，视频标题为：A,图片比例为3:4"; a blank template falls back to the job's own wording.
        t.controls = {
            group(kSourceGroup, QStringLiteral("制作封面图素材选择（生图服务在日志栏“服务设置”中设置）")),
            radio(kFromFolder, QStringLiteral("读取文件夹的mp4视频，制作同名封面图（保存在同目录，自动判断横竖屏）"),
                  QStringLiteral("cover_source"), true),
            labelled(edit(kFolderBox), QStringLiteral("素材文件夹：")),
            button(kPickFolderButton, QStringLiteral("选择")),
            radio(kFromTitles, QStringLiteral("读取下面的标题_生成封面图"), QStringLiteral("cover_source")),
            labelled(multi(kTitlesBox), QStringLiteral("读取下面的标题_生成封面图")),
            labelled(edit(kSaveBox), QStringLiteral("保存目录：")),
            button(kPickSaveButton, QStringLiteral("选择")),
            group(kRatioGroup, QStringLiteral("生成比例")),
            radio(kRatio34, QStringLiteral("3:4"), QStringLiteral("cover_ratio"), true),
            radio(kRatio43, QStringLiteral("4:3"), QStringLiteral("cover_ratio")),
            labelled(edit(kIntervalBox, QStringLiteral("30")), QStringLiteral("间隔秒数：")),
            group(kTemplateGroup, QStringLiteral("封面制作提示词：")),
            labelled(multi(kTemplateBox, QStringLiteral("生成视频封面图片，视频标题为：[标题],图片比例为[比例]")),
                     QStringLiteral("封面制作提示词：")),
            button(kStartButton, QStringLiteral("开始制作封面")),
            progress(kProgressBar)};
        // All sixteen controls declared above are placed here, the sources in the left part and
        // the settings with the start button in the right.
        t.page = row(
            {group(kSourceGroup,
                   column({control(kFromFolder),
                           row({text(QStringLiteral("素材文件夹：")),
                                control(kFolderBox).tip(QStringLiteral("这个文件夹里的每个 mp4 旁边生成一张同名 jpg 封面")),
                                control(kPickFolderButton)}),
                           control(kFromTitles), control(kTitlesBox).stretchBy(1).tip(QStringLiteral("一行一个标题，每个标题生成一张封面图")),
                           row({text(QStringLiteral("保存目录：")),
                                control(kSaveBox).tip(QStringLiteral("按标题生成的封面图保存到这里")), control(kPickSaveButton)})}))
                 .stretchBy(3),
             column({group(kRatioGroup, packedRow({control(kRatio34).tip(QStringLiteral("竖版封面：宽 3 比高 4")),
                                                control(kRatio43).tip(QStringLiteral("横版封面：宽 4 比高 3"))})),
                     packedRow({text(QStringLiteral("间隔秒数：")), control(kIntervalBox).width(80).tip(QStringLiteral("两次生图请求之间等待的秒数；生图服务一般限制请求频率，太短会失败"))}),
                     group(kTemplateGroup,
                           column({control(kTemplateBox).stretchBy(1).tip(QStringLiteral("发给生图服务的文字：[标题] 换成视频标题，[比例] 换成所选比例")),
                                                   hint(QStringLiteral("提示词内必须包含  [标题] 和 [比例]"))}))
                         .stretchBy(1),
                     control(kStartButton).atLeast(0, 36), control(kProgressBar)})
                 .stretchBy(2)});
        // Each entry ties a button to its dialog title and the box for the path. The job reads
        // just the box, so a picked folder and a typed one go through the same checks.
        t.pickers = {{kPickFolderButton, QStringLiteral("请选择素材目录"), kFolderBox},
                     {kPickSaveButton, QStringLiteral("请选择保存目录"), kSaveBox}};
        t.jobs = [](JobRegistry& r) {
            r.add(JobSpec{.name = QStringLiteral("covers"),
                          .window = windows::kMain,
                          .button = kStartButton,
                          .startCaption = QStringLiteral("开始制作封面"),
                          .toggle = true,
                          .run = coverJob,
                          .startLockMs = 3000,
                          .description = QStringLiteral("为文件夹里的 mp4 视频或标题列表制作封面图"),
                          .reads = {{kFromFolder, ControlKind::Radio},
                                    {kFolderBox, ControlKind::Edit},
                                    {kFromTitles, ControlKind::Radio},
                                    {kTitlesBox, ControlKind::MultiEdit},
                                    {kSaveBox, ControlKind::Edit},
                                    {kRatio34, ControlKind::Radio},
                                    {kRatio43, ControlKind::Radio},
                                    {kIntervalBox, ControlKind::Edit},
                                    {kTemplateBox, ControlKind::MultiEdit}},
                          .touches = {{kProgressBar, ControlKind::Progress}}});
            // The name must match the one registered above. The preview plans with the same
            // folderTasks as the run, so a.mp4 and a.MP4, which share a.jpg, give at most one
            // line.
            r.setDryRun(QStringLiteral("covers"), coverDryRun);
        };
        return t;
    }();
    return tool;
}
