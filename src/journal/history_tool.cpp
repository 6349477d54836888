/*
 * Ties the two undo buttons to the journal's undo jobs; the tool sets only its window and jobs.
 */
#include "journal/history.h"
#include "shell/jobregistry.h"
#include "shell/tool.h"
#include "shell/windows.h"

using namespace windows::quickWindow;

// No page: its buttons sit beside the quick window's log.
const ToolModule& historyTool() {
    static const ToolModule tool = [] {
        ToolModule t;
        t.window = windows::kQuick;
        t.jobs = [](JobRegistry& r) {
            addQuickJob(r, "undo-last", kUndoButton, "撤销上次操作", journal::undoLastJob,
                        "撤销最近一次移动、改名或替换文件的处理（问一次后，从最后一步往前恢复）");
            // Only this job takes input, so it alone lists a box: undo-last finds its run in the
            // journal folder.
            addQuickJob(r, "undo-run", kUndoIdButton, "撤销这次操作", journal::undoRunJob,
                        "撤销编号为 编辑框_撤销记录 的那次处理（编号见 zelvor-cli history）",
                        {{kUndoIdBox, ControlKind::Edit}});
        };
        return t;
    }();
    return tool;
}
