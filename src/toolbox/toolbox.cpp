#include "toolbox/toolbox.h"

#include <algorithm>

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
#define ZELVOR_LIST_TOOL(f) &f(),
    static const QList<const ToolModule*> list = {ZELVOR_TOOLS(ZELVOR_LIST_TOOL)};
#undef ZELVOR_LIST_TOOL
    return list;
}

QList<const ToolModule*> windowTools(const QString& window) {
    QList<const ToolModule*> out;
    for (const ToolModule* t : toolModules())
        if (t->window == window && t->position >= 0) out << t;
    std::stable_sort(out.begin(), out.end(),
                     [](const ToolModule* a, const ToolModule* b) { return a->position < b->position; });
    return out;
}

WindowTable assembleWindow(const QString& window, ControlTable head, const ControlTable& tail) {
    const QList<const ToolModule*> pages = windowTools(window);
    WindowTable w;
    QStringList captions;
    for (const ToolModule* t : pages) captions << t->caption;
    head.first().columns = captions;
    for (const ControlSpec& s : head) w.page.insert(s.name, -1);
    w.controls << head;
    int index = 0;
    for (const ToolModule* t : pages) {
        for (const ControlSpec& s : t->controls) w.page.insert(s.name, index);
        w.controls << t->controls;
        ++index;
    }
    for (const ControlSpec& s : tail) w.page.insert(s.name, -1);
    w.controls << tail;
    return w;
}
