#pragma once

#include "shell/tool.h"

class Form;
class QWidget;

namespace ui {
// A tool's page as widgets, each named after its control so that FormBinding finds it.
QWidget* buildPage(Form& form, const Layout& layout);
// The page inside a frameless scroll area that follows its size: a page larger than the room it
// gets scrolls instead of being cut.
QWidget* scrolled(QWidget* page);
}  // namespace ui
