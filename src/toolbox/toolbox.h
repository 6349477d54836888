#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "shell/tool.h"

// Every registered tool (toolbox.cpp holds the list: one line per tool). The windows build their
// pages from it, the job registry its jobs and zelvor-cli its tables.
const QList<const ToolModule*>& toolModules();
// The tools of one window, in page order.
QList<const ToolModule*> windowTools(const QString& window);

// The 预览 buttons of a tool's jobs (JobSpec::previewButton), by the start button each stands beside.
QHash<QString, QString> previewButtons(const ToolModule& tool);
inline const QString kPreviewCaption = QStringLiteral("预览");
// The tool's controls as its window's table holds them: its own, each preview button after its start
// button.
ControlTable toolControls(const ToolModule& tool);

// A window's control table: its frame's rows around its tools' pages, and the page of each control
// (-1 for the frame's).
struct WindowTable {
    ControlTable controls;
    QHash<QString, int> page;
};

// The window's table: head (its first row is the window's tab control, whose captions are filled in
// from the pages), the tools' pages in order, then tail.
WindowTable assembleWindow(const QString& window, ControlTable head, const ControlTable& tail);
