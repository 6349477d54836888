#pragma once

#include <QHash>
#include <QMap>
#include <QList>
#include <QString>

#include "shell/tool.h"

// Every registered tool (toolbox.cpp holds the list: one line per tool). The windows build their
// pages from it, the job registry its jobs and zelvor-cli its tables.
const QList<const ToolModule*>& toolModules();
// The tools of one window, in page order.
QList<const ToolModule*> windowTools(const QString& window);

// A window's control table: its frame's rows around its tools' pages, and the page of each control
// (-1 for the frame's).
struct WindowTable {
    ControlTable controls;
    QHash<QString, int> page;
};

// Pages not yet declared by a tool: caption and rows by page index.
struct LegacyPage {
    QString caption;
    ControlTable controls;
};
// head's first row is the window's tab control; its captions are filled in from the pages.
WindowTable assembleWindow(const QString& window, ControlTable head, const ControlTable& tail,
                           const QMap<int, LegacyPage>& legacy);
