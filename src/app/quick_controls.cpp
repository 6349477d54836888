/*
 * Assembles the quick window once, on first use, and answers both the control table and the page
 * lookup from that one result, so they agree.
 */
#include "app/quick_controls.h"

#include "shell/windows.h"
#include "toolbox/toolbox.h"

namespace {
const WindowTable& quickTable() {
    static const WindowTable table = assembleWindow(windows::kQuick, windows::quickWindow::headRows(),
                                                  windows::quickWindow::tailRows());
    return table;
}
}  // namespace

const ControlTable& quickWindowControls() {
    return quickTable().controls;
}

int quickControlPage(const QString& name) {
    return quickTable().page.value(name, -1);
}
