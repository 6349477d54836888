/*
 * Keeps the list of tools and builds each window's control table from it. One macro list is
 * expanded twice, to declare the tool functions and to collect their modules, so the two cannot
 * drift apart. assembleWindow takes a window's tools in page order, adds their preview buttons and
 * records the page of each control.
 */
#include "toolbox/toolbox.h"

#include <algorithm>

#include "shell/control_rows.h"
#include "shell/jobregistry.h"

// One line per tool: the function its folder defines that returns its module. The order is the
// order of `zelvor-cli list`; a page's place in its window is its own.
#define ZELVOR_TOOLS(TOOL) \
    TOOL(coversTool) \
    TOOL(imageLoopTool) \
    TOOL(monitorTool) \
    TOOL(renameTool) \
    TOOL(quickRenameTool) \
    TOOL(updateTool) \
    TOOL(nameToolsTool) \
    TOOL(titlesTool) \
    TOOL(sortingTool) \
    TOOL(watermarkTool) \
    TOOL(videoTool) \
    TOOL(chatTool) \
    TOOL(similarityTool) \
    TOOL(lookupsTool) \
    TOOL(quickCopyTool) \
    TOOL(htmlTextTool) \
    TOOL(imageSetsTool) \
    TOOL(historyTool) \
    TOOL(similarMaterialTool) \
    /* a new tool: one line above this one */

#define ZELVOR_DECLARE_TOOL(f) const ToolModule& f();
ZELVOR_TOOLS(ZELVOR_DECLARE_TOOL)
#undef ZELVOR_DECLARE_TOOL

const QList<const ToolModule*>& toolModules() {
// The comma after each entry is allowed at the end of an initializer list, so the last tool needs
// no special case.
#define ZELVOR_LIST_TOOL(f) &f(),
    static const QList<const ToolModule*> list = {ZELVOR_TOOLS(ZELVOR_LIST_TOOL)};
#undef ZELVOR_LIST_TOOL
    return list;
}

QList<const ToolModule*> windowTools(const QString& window) {
    QList<const ToolModule*> out;
    for (const ToolModule* t : toolModules())
        if (t->window == window && t->position >= 0) out << t;
    // Stable, so tools with equal positions keep their order from the macro list.
    std::stable_sort(out.begin(), out.end(),
                     [](const ToolModule* a, const ToolModule* b) { return a->position < b->position; });
    return out;
}

QHash<QString, QString> previewButtons(const ToolModule& tool) {
    // The tool's jobs say which have a preview; registering them only records their declarations.
    JobRegistry jobs;
    if (tool.jobs) tool.jobs(jobs);
    QHash<QString, QString> out;
    for (const JobSpec& j : jobs.jobs())
        if (!j.previewButton.isEmpty() && j.window == tool.window) out.insert(j.button, j.previewButton);
    return out;
}

ControlTable toolControls(const ToolModule& tool) {
    const QHash<QString, QString> previews = previewButtons(tool);
    ControlTable out;
    for (const ControlSpec& s : tool.controls) {
        out << s;
        if (s.kind == ControlKind::Button && previews.contains(s.name))
            out << rows::button(previews.value(s.name), kPreviewCaption);
    }
    return out;
}

WindowTable assembleWindow(const QString& window, ControlTable head, const ControlTable& tail) {
    const QList<const ToolModule*> pages = windowTools(window);
    WindowTable w;
    QStringList captions;
    for (const ToolModule* t : pages) captions << t->caption;
    // head must hold at least one row, since first() needs an element. It is passed by value so
    // that this change stays out of the caller's table.
    head.first().columns = captions;
    for (const ControlSpec& s : head) w.page.insert(s.name, -1);
    w.controls << head;
    // Counts pages in the same order as the captions, so tools at positions 2 and 5 become pages 0
    // and 1.
    int index = 0;
    for (const ToolModule* t : pages) {
        for (const ControlSpec& s : toolControls(*t)) {
            // A repeated name would keep only the later page, so control names must differ within
            // a window.
            w.page.insert(s.name, index);
            w.controls << s;
        }
        ++index;
    }
    for (const ControlSpec& s : tail) w.page.insert(s.name, -1);
    w.controls << tail;
    return w;
}
