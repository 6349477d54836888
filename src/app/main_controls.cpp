#include "app/main_controls.h"

#include "shell/control_rows.h"
#include "app/quick_controls.h"
#include "toolbox/toolbox.h"
#include "shell/windows.h"

namespace {
using K = ControlKind;
using namespace rows;
}  // namespace

namespace {
// Pages whose tools do not declare them yet.
QMap<int, LegacyPage> legacyPages() {
        QMap<int, LegacyPage> pages;
        ControlTable t;
        t.clear();
        // Page 3: folder monitor
        t << group("分组框3", QStringLiteral("文章监控改写（监控文件夹，有内容自动开始改写，支持txt格式）"));
        t << edit("编辑框_监控文章目录");
        t << button("按钮_监控文章目录", QStringLiteral("选择"));
        t << multi("编辑框_监控改写提示词", QStringLiteral("请改写下面的文章，要求xxx：[文章内容]"));
        t << edit("编辑框_监控改写保存目录");
        t << button("按钮10", QStringLiteral("选择"));
        t << button("按钮_监控改写", QStringLiteral("开始监控"));

        pages.insert(3, {QStringLiteral("ai批量监控改写"), t});
        return pages;
}
}  // namespace

const ControlTable& mainWindowControls() {
    static const ControlTable table = [] {
        QMap<int, LegacyPage> legacy = legacyPages();
        for (const ToolModule* t : windowTools(windows::kMain)) legacy.remove(t->position);
        return assembleWindow(windows::kMain, windows::mainWindow::headRows(), windows::mainWindow::tailRows(), legacy)
            .controls;
    }();
    return table;
}

ControlTable controlsForWindow(const QString& window) {
    if (window == QLatin1String("main")) return mainWindowControls();
    if (window == QLatin1String("quick")) return quickWindowControls();
    return {};
}
