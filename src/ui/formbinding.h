#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "shell/form.h"

class QPlainTextEdit;
class QTableWidget;
class QTimer;

// Binds the widgets under a root (by objectName = control name) to a Form, both ways.
// Form changes reach widgets on the UI thread only; user edits go straight into the Form.
// A multi-line box given a large text fills over several turns of the event loop, read-only until it
// is whole, so that a window opened over megabytes paints and takes input at once; the Form holds the
// whole text from the start, so jobs and saves never see the part shown so far.
class FormBinding : public QObject {
    Q_OBJECT
public:
    // Texts up to this many characters go into their box at once; longer ones in pieces of kFillPiece.
    static constexpr qsizetype kFillAtOnce = 64 * 1024;
    static constexpr qsizetype kFillPiece = 16 * 1024;
    // How long one turn of filling may keep the event loop, in ms.
    static constexpr int kFillSliceMs = 8;

    FormBinding(Form& form, QWidget* root);
    // Names of controls in the table that have no widget under the root (for tests and asserts).
    QStringList missingWidgets() const;
    // The boxes still filling with the text the Form holds.
    QStringList filling() const { return fills_.keys(); }

private:
    void bind(QWidget* w, const ControlSpec& spec);
    void apply(const QString& name);
    // Brings a report list's widget up to the Form: only the rows changed since it last looked.
    void applyRows(QTableWidget* table, const QString& name);
    void startFill(QPlainTextEdit* box, const QString& name, const QString& text);
    void fillSome();

    struct Fill {
        QString text;        // what the box is to show: the Form's text when the fill began
        qsizetype done = 0;  // characters of it in the box
    };

    Form& form_;
    QPointer<QWidget> root_;
    QHash<QString, QPointer<QWidget>> widgets_;
    QHash<QString, quint64> shownRows_;  // report list -> the version of its rows the widget shows
    QSet<QString> editable_;          // multi-line boxes bound both ways
    QHash<QString, QString> shown_;   // such a box -> the text it shows (not while filling)
    QHash<QString, Fill> fills_;      // boxes filling
    QTimer* fillTimer_ = nullptr;
    bool applying_ = false;
};
