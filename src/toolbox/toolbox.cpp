#include "toolbox/toolbox.h"

#include <algorithm>

// One line per tool: the function its folder defines that returns its module.
#define ZELVOR_TOOLS(TOOL) \
    TOOL(lookupsTool) \
    TOOL(monitorTool) \
    TOOL(htmlTextTool) \
    TOOL(chatTool) \
    TOOL(similarityTool)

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

WindowTable assembleWindow(const QString& window, ControlTable head, const ControlTable& tail,
                           const QMap<int, LegacyPage>& legacy) {
    QMap<int, LegacyPage> pages = legacy;
    for (const ToolModule* t : windowTools(window)) pages.insert(t->position, {t->caption, t->controls});
    WindowTable w;
    QStringList captions;
    for (const LegacyPage& p : pages) captions << p.caption;
    head.first().columns = captions;
    for (const ControlSpec& s : head) w.page.insert(s.name, -1);
    w.controls << head;
    int index = 0;
    for (const LegacyPage& p : pages) {
        for (const ControlSpec& s : p.controls) w.page.insert(s.name, index);
        w.controls << p.controls;
        ++index;
    }
    for (const ControlSpec& s : tail) w.page.insert(s.name, -1);
    w.controls << tail;
    return w;
}
