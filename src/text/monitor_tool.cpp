/*
 * Builds the folder monitor's page as data: the controls with their captions and default texts,
 * the layout that arranges them, the folder pickers and the job behind the start button. The
 * control names from monitor.h tie these parts together, and monitorJob reads the same boxes
 * through its form, so a renamed or dropped control has to be followed through each part.
 */
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"
#include "text/monitor.h"

using namespace monitor;

const ToolModule& monitorTool() {
    // Filled on the first call and kept for the life of the program, so the returned reference
    // stays valid and later calls skip the building.
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kMain;
        t.position = 3;
        t.caption = QStringLiteral("ai批量监控改写");
        // The prompt's default text holds [文章内容] because runPass refuses to start with a prompt
        // that lacks it.
        t.controls = {group(kGroup, QStringLiteral("文章监控改写（监控文件夹，有内容自动开始改写，支持txt格式）")),
                      labelled(edit(kWatchedBox), QStringLiteral("监控文件夹：")),
                      button(kWatchedPicker, QStringLiteral("选择")),
                      labelled(multi(kPromptBox, QStringLiteral("请改写下面的文章，要求xxx：[文章内容]")),
                               QStringLiteral("提示词：")),
                      labelled(edit(kSaveBox), QStringLiteral("保存文件夹：")),
                      button(kSavePicker, QStringLiteral("选择")),
                      button(kStartButton, QStringLiteral("开始监控"))};
        t.page = column(
            {group(kGroup,
                   form({field(QStringLiteral("监控文件夹："), row({control(kWatchedBox).tip(QStringLiteral("放进这个文件夹的 txt 文章会自动改写")), control(kWatchedPicker)})),
                         field(QStringLiteral("提示词："), control(kPromptBox).atLeast(0, 200).tip(QStringLiteral("发给 AI 的要求：[文章内容] 换成文章全文"))),
                         field(QStringLiteral("保存文件夹："), row({control(kSaveBox).tip(QStringLiteral("改写好的文章保存到这里，原稿移到其中的【原稿】目录")), control(kSavePicker)})),
                         hint(QStringLiteral("使用过的文章会自动移动到保存文件夹的【原稿】目录。")),
                         control(kStartButton).atLeast(0, 36)})),
             stretch()});
        // Each entry joins a picker button, the title of its dialog and the box that stands beside
        // the button in the layout.
        t.pickers = {{kSavePicker, QStringLiteral("请选择需要保存的目录"), kSaveBox},
                     {kWatchedPicker, QStringLiteral("请选择需要监控的目录"), kWatchedBox}};
        t.jobs = [](JobRegistry& r) {
            // The three boxes that readFolders, runPass and handle read; one list serves as both
            // reads and touches below.
            const QList<ControlUse> boxes{
                {kWatchedBox, ControlKind::Edit}, {kPromptBox, ControlKind::MultiEdit}, {kSaveBox, ControlKind::Edit}};
            r.add(JobSpec{
                .name = QStringLiteral("monitor"),
                .window = windows::kMain,
                .button = kStartButton,
                .startCaption = QStringLiteral("开始监控"),
                .toggle = true,
                .run = monitorJob,
                .description = QStringLiteral("监控文件夹里的txt文章，AI改写后保存，原稿移到保存文件夹的【原稿】目录"),
                .reads = boxes,
                .touches = boxes});
        };
        return t;
    }();
    return tool;
}
