/*
 * Builds the AI title-rename tool for two windows: a table of control rows, the page that lays
 * them out and the hooks for its jobs. mainSetup and quickSetup hold what differs between the
 * windows; renameModule turns one of them into a ToolModule, and renameTool or quickRenameTool
 * then adds the page. Rows and page are built separately and meet through the control names, so
 * the two have to be changed together. Setups and modules are function-local statics, built on the
 * first call and handed out by reference.
 */
#include "rename/rename.h"
#include "rename/rename_plan.h"
#include "shell/control_rows.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"

using namespace titleRename;

namespace {
// Both setups use this text, the quick one with its own prefix; kPlanList is spliced in so that
// the option named here follows the control's name.
QString applyDescription() {
    return QStringLiteral("按预览列表改名（不再请求AI），可撤销；命令行用 --set-file ") + kPlanList +
           QStringLiteral("=预览输出的列表");
}

// The page's rows as the window's table holds them; the main window adds the companions check after
// the length limit.
ControlTable renameControls(bool companionsCheck) {
    using namespace rows;
    // zelvor-cli gives the plan as the lines a preview printed, through --set-file.
    ControlTable t{labelled(reportList(kPlanList, {QStringLiteral("序号"), QStringLiteral("原标题"),
                                                   QStringLiteral("改写后"), QStringLiteral("状态")}),
                            QStringLiteral("预览输出的改名列表（每行：文件、改写后的文件名、状态）")),
                   group(kGroup, QStringLiteral("标题批量改名（请注意备份好自己的文件）：")),
                   labelled(edit(kFolderBox), QStringLiteral("素材文件夹：")),
                   button(kFolderButton, QStringLiteral("选择")),
                   labelled(edit(kFormatBox, QStringLiteral("mp4")), QStringLiteral("素材格式：")),
                   check(kLimitCheck, QStringLiteral("限制字数最高多              字")),
                   labelled(edit(kLimitBox, QStringLiteral("30")), QStringLiteral("限制字数最高多 … 字"))};
    // renameModule passes the opposite of companionsAlways, so the quick window has no such row
    // and its page must not place the control.
    if (companionsCheck) t << check(kCompanionsCheck, QStringLiteral("同名文件自动匹配改名"), true);
    t << button(kRenameButton, QStringLiteral("开始批量改名")) << button(kPreviewButton, QStringLiteral("预览改名"))
      << button(kApplyButton, QStringLiteral("按预览改名")) << button(kUndoButton, QStringLiteral("撤销：恢复原文件名"))
      << progress(kProgressBar);
    return t;
}

// The page, the same on both windows: the list (its new-name column editable, so that a preview can be
// corrected) beside the group with the folder, format and length limit, the window's own rows (extra),
// then the start, preview, apply and undo buttons.
Layout renamePage(std::initializer_list<Layout> extra) {
    using namespace lay;
    // The label and the run of blanks given to embedding repeat the caption of kLimitCheck in
    // renameControls, the blanks being the gap for the number box; a change to that caption has to
    // be made here too.
    Layout rowsOf = form({field(QStringLiteral("素材文件夹："), row({control(kFolderBox).tip(QStringLiteral("要改名的视频所在文件夹，会读取子目录；也可以把文件夹拖到这里")), control(kFolderButton)})),
                          field(QStringLiteral("素材格式："), control(kFormatBox).width(120).tip(QStringLiteral("要改名的文件的扩展名，例如 mp4（不带点）"))),
                          control(kLimitCheck)
                              .embedding(kLimitBox, QStringLiteral("限制字数最高多"), QStringLiteral("              "))
                              .tip(QStringLiteral("让 AI 写的新标题不超过这么多个字（个字）"))});
    // These land between the length limit and the buttons, where renameControls puts the
    // companions check.
    rowsOf.children << QList<Layout>(extra);
    rowsOf.children << row({start(kRenameButton), start(kPreviewButton), start(kApplyButton)})
                    << row({start(kUndoButton)}) << control(kProgressBar);
    // Columns count from 0, so 2 is 改写后, after 序号 and 原标题.
    return row({control(kPlanList).withEditableColumn(2).stretchBy(3), group(kGroup, rowsOf).stretchBy(2).alignTop()});
}

// Fills in everything but the page, which the caller sets afterwards. setup must outlive the
// returned module.
ToolModule renameModule(const QString& window, int position, const QString& caption, const Setup& setup) {
    ToolModule t;
    t.window = window;
    t.position = position;
    t.caption = caption;
    t.controls = renameControls(!setup.companionsAlways);
    t.pickers = {{kFolderButton, QStringLiteral("请选择需要改名的素材目录"), kFolderBox}};
    t.attach = watchRenamePlan;
    // Only the address of setup is captured; mainSetup and quickSetup return statics, so it is
    // still valid when the jobs are registered later.
    t.jobs = [s = &setup](JobRegistry& r) { registerJobs(r, *s); };
    return t;
}
}  // namespace

const Setup& titleRename::mainSetup() {
    static const Setup setup{
        .window = windows::kMain,
        .pages = windows::mainWindow::kPages,
        .page = 0,
        .renameText = QStringLiteral("AI改写文件夹里视频的标题，并按新标题改名（同名封面一起改）"),
        .previewText = QStringLiteral("AI改写标题，只在列表中显示新文件名和状态，不改名"),
        .applyText = applyDescription(),
        .undoText = QStringLiteral("按文件夹里的改名记录把文件恢复为原文件名")};
    return setup;
}

const Setup& titleRename::quickSetup() {
    // No page number is set here: quickRenameTool passes its position to renameModule directly.
    static const Setup setup{
        .window = windows::kQuick,
        .jobPrefix = QStringLiteral("quick-"),
        .companionsAlways = true,
        .renameText = QStringLiteral("便捷工具：AI改写视频标题并改名（同名封面总是一起改）"),
        .previewText = QStringLiteral("便捷工具：AI改写标题，只在列表中显示新文件名和状态，不改名"),
        .applyText = QStringLiteral("便捷工具：") + applyDescription(),
        .undoText = QStringLiteral("便捷工具：按改名记录把文件恢复为原文件名")};
    return setup;
}

const ToolModule& renameTool() {
    static const ToolModule tool = [] {
        using namespace lay;
        const Setup& setup = mainSetup();
        ToolModule t = renameModule(setup.window, setup.page, QStringLiteral("ai标题改写"), setup);
        t.page = renamePage(
            {control(kCompanionsCheck),
             hint(QStringLiteral("比如你目录里有同名的mp4和jpg、png文件，改名后，也会让其保持一致。"))});
        return t;
    }();
    return tool;
}

const ToolModule& quickRenameTool() {
    static const ToolModule tool = [] {
        using namespace lay;
        ToolModule t = renameModule(windows::kQuick, 1, QStringLiteral("ai标题改名"), quickSetup());
        t.page = renamePage({hint(QStringLiteral("同名的jpg、png封面会跟着视频一起改名。"))});
        return t;
    }();
    return tool;
}
