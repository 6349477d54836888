/*
 * Describes the image loop page to the shell as one ToolModule: its controls, their layout, a
 * folder picker and two jobs. The constants of imageloop tie these together, since the layout, the
 * picker and the jobs refer to a control by the same name that declares it. The long-running work
 * is in imageLoopJob, which reads the boxes declared here while it runs; the other job only
 * rewrites the prompt box.
 */
#include "images/imageloop.h"
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"

using namespace imageloop;

namespace {
// 默认词: the prompt box gets the cover template (at once, on the window's thread).
void defaultPromptJob(JobContext& ctx) {
    // Replaces the whole text, so prompts typed before are gone from the box. A running loop
    // finishes the lines it has already split and meets the template on its next pass.
    ctx.form.setText(kPromptsBox, defaultPromptTemplate());
}
}  // namespace

const ToolModule& imageLoopTool() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls get the same object.
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kMain;
        t.position = 2;
        t.caption = QStringLiteral("ai生图");
        // The save box gets no starting text here; saveFolder fills in the default folder when a
        // run finds it empty.
        t.controls = {
            group(kPromptGroup, QStringLiteral("提示词设置")),
            button(kDefaultPromptButton, QStringLiteral("默认词")),
            labelled(multi(kPromptsBox, defaultPrompts()), QStringLiteral("提示词设置")),
            button(kStartButton, QStringLiteral("开始ai生图")),
            labelled(edit(kSaveBox), QStringLiteral("保存目录：")),
            button(kPickSaveButton, QStringLiteral("选择")),
            labelled(edit(kIntervalBox, QStringLiteral("30")), QStringLiteral("间隔秒数：")),
            label(kNote,
                  QStringLiteral(
                      "本功能使用日志栏“服务设置”中设置的生图服务，未设置时无法生图。\n\n"
                      "多个提示词使用空行分割或者一行一个。一个提示词不要使用多个段落。\n\n注意：\n\n"
                      "只要不点停止，软件会无限生成，但是生图服务一般有速率限制，间隔时间设置过短会导致生成失败。\n\n"
                      "如果想要把生成的提示词保存在指定目录，可以在提示词后面加上 -file=目录名\n\n比如提示词：\n\n"
                      "帮我生成视频封面图，视频文件名为：生活不止眼前的苟且，还有诗与远方，比例为[3:4]-file=诗与远方\n\n"
                      "这时候就会在保存目录创建目录：诗与远方，存储图片。"))};
        t.page = row(
            {column({group(kPromptGroup,
                           column({row({control(kDefaultPromptButton),
                                        hint(QStringLiteral("注意，提示词必须含有标签 [比例]、[标题]"))}),
                                   control(kPromptsBox).stretchBy(1).tip(QStringLiteral("一行一个（或用空行隔开）提示词，依次循环生成；结尾加 -file=目录名 时图片存进该子目录"))}))
                         .stretchBy(1),
                     row({text(QStringLiteral("保存目录：")),
                          control(kSaveBox).tip(QStringLiteral("生成的图片按编号保存到这里")), control(kPickSaveButton)}),
                     packedRow({text(QStringLiteral("间隔秒数：")), control(kIntervalBox).width(80).tip(QStringLiteral("每生成一张图片后等待的秒数；生图服务一般限制请求频率，太短会失败"))}),
                     control(kStartButton).atLeast(0, 36)})
                 .stretchBy(3),
             control(kNote).stretchBy(2)});
        // The loop reads the save box again before each prompt, so a folder changed during a run
        // applies from the next prompt on.
        t.pickers = {{kPickSaveButton, QStringLiteral("请选择保存目录"), kSaveBox}};
        t.jobs = [](JobRegistry& r) {
            // A toggle because imageLoopJob has no end of its own: it returns on a stop or when it
            // cannot start. Designated initialisers must follow the order in which JobSpec
            // declares its fields.
            r.add(JobSpec{.name = QStringLiteral("image-loop"),
                          .window = windows::kMain,
                          .button = kStartButton,
                          .startCaption = QStringLiteral("开始ai生图"),
                          .toggle = true,
                          .run = imageLoopJob,
                          .startLogLine = QStringLiteral("开始"),
                          .description = QStringLiteral("按提示词不停地生成图片，直到停止"),
                          .reads = {{kPromptsBox, ControlKind::MultiEdit},
                                    {kSaveBox, ControlKind::Edit},
                                    {kIntervalBox, ControlKind::Edit}}});
            r.add(JobSpec{.name = QStringLiteral("image-default-prompt"),
                          .window = windows::kMain,
                          .button = kDefaultPromptButton,
                          .startCaption = QStringLiteral("默认词"),
                          .toggle = false,
                          .inHandler = true,
                          .headless = false,
                          .run = defaultPromptJob,
                          .description = QStringLiteral("ai生图：把提示词框换成默认的封面提示词（只在窗口里）"),
                          .touches = {{kPromptsBox, ControlKind::MultiEdit}}});
        };
        return t;
    }();
    return tool;
}
