#pragma once

#include "shell/tool.h"

class Form;
class QWidget;

namespace ui {
// A tool's page as widgets, each named after its control so that FormBinding finds it, with the
// tooltips the layout declares. The boxes the pickers fill, and those the layout says so of, take
// dropped folders and files.
QWidget* buildPage(Form& form, const Layout& layout, const QList<FolderPick>& pickers = {});
// The page inside a frameless scroll area that follows its size: a page larger than the room it
// gets scrolls instead of being cut.
QWidget* scrolled(QWidget* page);
}  // namespace ui
