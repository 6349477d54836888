/*
 * Assembles the main window's control table on first use, keeps that one instance for the whole
 * run, and hands out a window's table by name.
 */
#include "app/main_controls.h"

#include "app/quick_controls.h"
#include "shell/windows.h"
#include "toolbox/toolbox.h"

const ControlTable& mainWindowControls() {
    static const ControlTable table =
        assembleWindow(windows::kMain, windows::mainWindow::headRows(), windows::mainWindow::tailRows()).controls;
    return table;
}

ControlTable controlsForWindow(const QString& window) {
    if (window == windows::kMain) return mainWindowControls();
    if (window == windows::kQuick) return quickWindowControls();
    return {};
}
