#pragma once

#include "shell/tool.h"

class Form;
class QWidget;

namespace ui {
// A tool's page as widgets, each named after its control so that FormBinding finds it.
QWidget* buildPage(Form& form, const Layout& layout);
}  // namespace ui
