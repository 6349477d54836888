#pragma once

#include <QString>

#include "shell/control_rows.h"
#include "shell/runlog.h"

// The two windows by the names jobs are registered under, and the controls of their frames: the
// tab control that holds the tools' pages, the log and the buttons around it. Every other control
// belongs to a tool.
namespace windows {
inline const QString kMain = QStringLiteral("main");
inline const QString kQuick = QStringLiteral("quick");

namespace mainWindow {
inline const QString kPages = QStringLiteral("选择夹1");
inline const QString kLogCanvas = QStringLiteral("画板_运行日志");
inline const QString kSaveButton = QStringLiteral("按钮2");
inline const QString kLogBox = RunLog::kBoxName;
inline const QString kQuickToolsButton = QStringLiteral("按钮_便捷功能");
inline const QString kOpenDataButton = QStringLiteral("按钮_使用旧版");
inline const QString kUpdateButton = QStringLiteral("按钮_检查最新版");
// Opens 服务设置; a button of the log bar with no job of its own, so not in the table.
inline const QString kServicesButton = QStringLiteral("按钮_服务设置");
inline const QString kNote = QStringLiteral("标签_右下角说明");

// Above the pages in the table.
inline ControlTable headRows() {
    using namespace rows;
    return {tabs(kPages, {}), canvas(kLogCanvas), button(kSaveButton, QStringLiteral("保存配置"))};
}
// Below the pages: the log bar.
inline ControlTable tailRows() {
    using namespace rows;
    return {multi(kLogBox, QStringLiteral("运行日志")), button(kQuickToolsButton, QStringLiteral("打开便捷功能")),
            button(kOpenDataButton, QStringLiteral("打开运行目录")), button(kUpdateButton, QStringLiteral("检查升级")),
            label(kNote, QStringLiteral("左侧这里为大家准备了一些小工具，点击【打开便捷功能】免费使用\n\n"
                                        "所有软件的账号数据都保存在运行目录，点击：【打开运行目录】可以查看"))};
}
}  // namespace mainWindow

namespace quickWindow {
inline const QString kPages = QStringLiteral("高级选择夹1");
inline const QString kLogBox = QuickLog::kBoxName;

// Beside the log: undo of the last run of a tool that moved files, or of the run whose id the box holds.
inline const QString kUndoButton = QStringLiteral("按钮_撤销上次操作");
inline const QString kUndoIdBox = QStringLiteral("编辑框_撤销记录");
inline const QString kUndoIdButton = QStringLiteral("按钮_撤销记录");

inline ControlTable headRows() {
    using namespace rows;
    return {tabs(kPages, {}), multi(kLogBox)};
}
inline ControlTable tailRows() {
    using namespace rows;
    return {button(kUndoButton, QStringLiteral("撤销上次操作")), edit(kUndoIdBox),
            button(kUndoIdButton, QStringLiteral("撤销这次操作"))};
}
}  // namespace quickWindow
}  // namespace windows
