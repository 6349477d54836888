#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "shell/form.h"

class QTableWidget;

// Binds the widgets under a root (by objectName = control name) to a Form, both ways.
// Form changes reach widgets on the UI thread only; user edits go straight into the Form.
class FormBinding : public QObject {
    Q_OBJECT
public:
    FormBinding(Form& form, QWidget* root);
    // Names of controls in the table that have no widget under the root (for tests and asserts).
    QStringList missingWidgets() const;

private:
    void bind(QWidget* w, const ControlSpec& spec);
    void apply(const QString& name);
    // Brings a report list's widget up to the Form: only the rows changed since it last looked.
    void applyRows(QTableWidget* table, const QString& name);

    Form& form_;
    QPointer<QWidget> root_;
    QHash<QString, QPointer<QWidget>> widgets_;
    QHash<QString, quint64> shownRows_;  // report list -> the version of its rows the widget shows
    bool applying_ = false;
};
