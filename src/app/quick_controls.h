#pragma once

#include "shell/form.h"

// The quick tools window's controls: its frame's and those of its tools' pages (name, kind, caption
// or default text, radio groups and checked states). The Form, the widgets, the state file and zelvor-cli take them from here.
const ControlTable& quickWindowControls();

// The page of 高级选择夹1 a control lives on; -1 for the tab control itself and the log box.
int quickControlPage(const QString& name);
