#pragma once
// What window tests ask of widgets: the class a control kind is shown with, and a widget's page.
#include <QTabWidget>

#include "shell/form.h"

namespace fx {
inline const char* widgetClass(ControlKind kind) {
    switch (kind) {
        case ControlKind::Edit:
            return "QLineEdit";
        case ControlKind::MultiEdit:
            return "QPlainTextEdit";
        case ControlKind::Radio:
            return "QRadioButton";
        case ControlKind::Check:
            return "QCheckBox";
        case ControlKind::Button:
            return "QPushButton";
        case ControlKind::Label:
            return "QLabel";
        case ControlKind::Group:
            return "QGroupBox";
        case ControlKind::ReportList:
            return "QTableWidget";
        case ControlKind::Tab:
            return "QTabWidget";
        case ControlKind::Progress:
            return "QProgressBar";
        default:
            return "QWidget";
    }
}

// The index of the page of tabs that holds w; -1 outside the pages.
inline int pageOf(QTabWidget* tabs, QWidget* w) {
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(w)) return i;
    return -1;
}
}  // namespace fx
