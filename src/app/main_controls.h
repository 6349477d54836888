#pragma once

#include "shell/form.h"
#include "shell/runlog.h"

// The main window's controls: its frame's (log bar included) and those of its tools' pages. The Form, the widgets,
// the settings file and zelvor-cli all take them from here.
const ControlTable& mainWindowControls();

// The control table of a window by its name ("main", "quick"); empty for an unknown window.
ControlTable controlsForWindow(const QString& window);

// The log box, never persisted.
inline const QString kRunLogBox = RunLog::kBoxName;
