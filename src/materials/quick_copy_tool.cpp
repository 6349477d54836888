/*
 * Describes one page of the quick window as data: its controls, layout, folder pickers, hotkey
 * registration and three actions on material files. The parts refer to a control by the same name
 * constant, which is what ties them together. Building the description runs no action; the job
 * functions reach a JobRegistry only when t.jobs is called with one. The cover and used-material
 * actions work on the video just taken by copy-video, so that action comes first in use.
 */
#include "materials/quick_copy.h"
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"

using namespace quickcopy;

namespace {
// Its actions run in the click handler, on what the window holds.
void addAction(JobRegistry& r, const char* name, const QString& button, const char* caption, JobFn run, bool headless,
               const char* description, QList<ControlUse> touches) {
    // The button's caption is typed a second time in the controls below ("复制视频路径", for example),
    // so the two must change together. These initializers have to follow the order in which
    // JobSpec declares its fields, as C++ requires.
    r.add(JobSpec{.name = QString::fromUtf8(name),
                  .window = windows::kQuick,
                  .button = button,
                  .startCaption = QString::fromUtf8(caption),
                  .toggle = false,
                  .inHandler = true,
                  .headless = headless,
                  .run = std::move(run),
                  .description = QString::fromUtf8(description),
                  .touches = std::move(touches)});
}
}  // namespace

const ToolModule& quickCopyTool() {
    // Filled on the first call and kept until the program ends, so the returned reference stays
    // valid. The lambda allows filling field by field while the result is const.
    static const ToolModule tool = [] {
        using namespace rows;
        using namespace lay;
        ToolModule t;
        t.window = windows::kQuick;
        t.position = 7;
        t.caption = QStringLiteral("效率工具");
        // Radios that share a group text exclude one another: "pick" and "used" are two
        // independent choices. The final true marks the starting one, here in-order picking and
        // permanent deletion. The key texts Alt + F1 to Alt + F3 appear again in the status text
        // and must be kept equal to it.
        t.controls = {
            group(kGroup, QStringLiteral("快速复制视频素材路径")),
            edit(kFolderBox),
            button(kBrowseButton, QStringLiteral("浏览")),
            radio(kInOrderRadio, QStringLiteral("顺序选择"), QStringLiteral("pick"), true),
            radio(kRandomRadio, QStringLiteral("随机选择"), QStringLiteral("pick")),
            button(kCopyVideoButton, QStringLiteral("复制视频路径")),
            edit(kCopyVideoKeyBox, QStringLiteral("Alt + F1")),
            button(kCopyCoverButton, QStringLiteral("复制同名图片")),
            edit(kCopyCoverKeyBox, QStringLiteral("Alt + F2")),
            button(kUsedButton, QStringLiteral("处理已用素材")),
            edit(kUsedKeyBox, QStringLiteral("Alt + F3")),
            radio(kDeleteRadio, QStringLiteral("彻底删除"), QStringLiteral("used"), true),
            radio(kRecycleRadio, QStringLiteral("删除到回收站"), QStringLiteral("used")),
            radio(kMoveRadio, QStringLiteral("移动到指定目录"), QStringLiteral("used")),
            edit(kUsedFolderBox),
            button(kUsedFolderButton, QStringLiteral("...")),
            button(kRegisterHotkeysButton, QStringLiteral("注册快捷键")),
            label(kStatus,
                  QStringLiteral("注册快捷键后，可以按快捷键执行相应的功能，例如：\n复制视频素材：Alt + F1\n"
                                 "复制同名图片：Alt + F2\n处理已使用素材：Alt + F3\n\n复制同名图片功能说明：\n"
                                 "视频为 素材/汽车评测.mp4 时，依次查找：\n素材/汽车评测.jpg\n素材/汽车评测.png\n"
                                 "素材/汽车评测.jpeg\n素材/汽车评测-封面.jpg")),
            label(kNote, QStringLiteral(
                             "这个如何排版更方便，可以反馈给客服\n\n\n此功能用于手动发布的时候，快速复制素材路径\n\n"
                             "你可以点击按钮，也可以注册快捷键，按一下快捷键就可以执行响应的功能。"))};
        // The group and the note share the width 3 to 1, and inside the group the form and the
        // status text share it 3 to 2, so the form aims at 3/4 x 3/5 = 45% of the page.
        t.page = row(
            {group(
                 kGroup,
                 row({form({field(QStringLiteral("视频素材目录："), row({control(kFolderBox).tip(QStringLiteral("复制视频路径时从这个文件夹里取视频")), control(kBrowseButton)})),
                            field(QStringLiteral("选取方式："),
                                  packedRow({control(kInOrderRadio), control(kRandomRadio)})),
                            grid({control(kCopyVideoButton).atLeast(140).at(0, 0),
                                  control(kCopyVideoKeyBox).width(120).showOnly().at(0, 1),
                                  control(kCopyCoverButton).atLeast(140).at(1, 0),
                                  control(kCopyCoverKeyBox).width(120).showOnly().at(1, 1),
                                  control(kUsedButton).atLeast(140).at(2, 0),
                                  control(kUsedKeyBox).width(120).showOnly().at(2, 1)},
                                 {0, 0, 1}),
                            field(QStringLiteral("已使用素材："),
                                  packedRow({control(kDeleteRadio).tip(QStringLiteral("直接删除，不进回收站，无法恢复")),
                                             control(kRecycleRadio).tip(QStringLiteral("放进回收站，可以从回收站还原")),
                                             control(kMoveRadio).tip(QStringLiteral("移动到下面的目录"))})),
                            field(QStringLiteral("移动到的目录："),
                                  row({control(kUsedFolderBox).tip(QStringLiteral("选“移动到指定目录”时，用过的视频和图片移动到这里")),
                                      control(kUsedFolderButton).width(40)})),
                            packedRow({start(kRegisterHotkeysButton)})})
                          .stretchBy(3),
                      control(kStatus).stretchBy(2)}))
                 .stretchBy(3)
                 .alignTop(),
             control(kNote).stretchBy(1)});
        t.pickers = {{kBrowseButton, QString(), kFolderBox}, {kUsedFolderButton, QString(), kUsedFolderBox}};
        // registerCopyHotkeys is handed over here, not called: no hotkey is registered until the
        // user asks for it with the button.
        t.hotkeys = {kRegisterHotkeysButton, registerCopyHotkeys, hotkeyButton};
        t.jobs = [](JobRegistry& r) {
            // The one action of the three that is headless, since it needs only the folder and the
            // pick order and can print the path it took.
            addAction(
                r, "copy-video", kCopyVideoButton, "复制视频路径", copyVideoJob, true,
                "效率工具：按顺序或随机取素材目录里的下一个 mp4 视频，复制它的路径（命令行里打印 clipboard: 路径）",
                {{kFolderBox, ControlKind::Edit}, {kRandomRadio, ControlKind::Radio}, {kStatus, ControlKind::Label}});
            // Not headless: it needs the video taken earlier in the same window.
            addAction(r, "copy-cover", kCopyCoverButton, "复制同名图片", copyCoverJob, false,
                      "效率工具：复制刚取出的视频的同名封面图路径（只在窗口里）", {{kStatus, ControlKind::Label}});
            // Of the three "used" radios only recycle and move are listed; when neither is
            // checked, deletion is the choice left. The folder box matters only for the move.
            addAction(r, "used-material", kUsedButton, "处理已用素材", usedMaterialJob, false,
                      "效率工具：把刚取出的视频和它的图片删除、放进回收站或移动到指定目录（只在窗口里）",
                      {{kStatus, ControlKind::Label},
                       {kUsedFolderBox, ControlKind::Edit},
                       {kRecycleRadio, ControlKind::Radio},
                       {kMoveRadio, ControlKind::Radio}});
        };
        return t;
    }();
    return tool;
}
