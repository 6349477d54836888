/*
 * Describes the page that turns a folder of HTML files into text files and hands its start button
 * to html2txtJob. The controls are declared first; the layout, the folder picker and the job then
 * refer to them by the same name constants, so a control renamed or dropped in one place has to
 * change in the others too.
 */
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"
#include "text/html_text.h"

using namespace htmltext;

const ToolModule& htmlTextTool() {
    // The lambda runs once, on the first call, and the returned reference stays valid until the
    // program ends.
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kQuick;
        t.position = 8;
        t.caption = QStringLiteral("文本转码");
        t.controls = {
            tabs(kTabs, {QStringLiteral("html转txt")}),
            edit(kFolderBox),
            button(kPickButton, QStringLiteral("选择")),
            radio(kIgnoreImages, QStringLiteral("把文件改成txt格式，忽略图片内容"), QStringLiteral("html")),
            radio(kDownloadImages,
                  QStringLiteral("使用html文件名创建目录，文本保存为txt，图片下载到目录内（兼容本软件的图文发布功能）"),
                  QStringLiteral("html"), true),
            button(kStartButton, QStringLiteral("开始处理"))};
        t.page = innerTab(
            kTabs, QStringLiteral("html转txt"),
            form({field(QStringLiteral("HTML文件素材目录："), row({control(kFolderBox), control(kPickButton)})),
                  control(kIgnoreImages), control(kDownloadImages), packedRow({start(kStartButton)})}));
        t.pickers = {{kPickButton, {}, kFolderBox}};
        t.jobs = [](JobRegistry& r) {
            addQuickToggle(r, "html2txt", kStartButton, "开始处理", html2txtJob,
                           "把目录里的HTML文件转成GB18030文本（可把页面里的图片下载到同名文件夹）",
                           {{kFolderBox, ControlKind::Edit}, {kIgnoreImages, ControlKind::Radio}});
        };
        return t;
    }();
    return tool;
}
