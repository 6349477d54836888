/*
 * Keeps named widgets and a Form in step. For each control in the Form's table the constructor
 * finds the widget, connects its edit signal in bind and copies the Form's value in through apply;
 * from then on each change signal runs apply for its name. Both methods choose by widget type, so
 * a new type needs a branch in each. applying_ is set while apply writes, so the signals its
 * setters raise at once are not taken for user edits. The Form is held by reference and must
 * outlive the binding.
 */
#include "ui/formbinding.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>

#include "ui/builders.h"

FormBinding::FormBinding(Form& form, QWidget* root) : QObject(root), form_(form), root_(root) {
    for (const ControlSpec& spec : form.table()) {
        // findChild searches below the root only, so the root's own name is compared first.
        QWidget* w = root->objectName() == spec.name ? root : root->findChild<QWidget*>(spec.name);
        if (!w) continue;
        widgets_.insert(spec.name, w);
        bind(w, spec);
        apply(spec.name);
    }
    // Queued, so a change made on a worker thread is applied on the UI thread. apply reads the
    // Form when it runs, so several waiting changes of one control all show its latest value.
    connect(&form_, &Form::changed, this, &FormBinding::apply, Qt::QueuedConnection);
}

QStringList FormBinding::missingWidgets() const {
    // Tells what was not found at construction; a widget destroyed since then keeps its key and is
    // not listed.
    QStringList missing;
    for (const ControlSpec& spec : form_.table())
        if (!widgets_.contains(spec.name)) missing << spec.name;
    return missing;
}

void FormBinding::bind(QWidget* w, const ControlSpec& spec) {
    const QString name = spec.name;
    if (auto* le = qobject_cast<QLineEdit*>(w)) {
        connect(le, &QLineEdit::textChanged, this, [this, name](const QString& t) {
            if (!applying_) form_.setText(name, t);
        });
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
        // A box that is read-only at this point is left to others: its text is neither sent to the
        // Form here nor set in apply.
        if (spec.kind == ControlKind::MultiEdit && !pe->isReadOnly())
            connect(pe, &QPlainTextEdit::textChanged, this, [this, name, pe] {
                if (!applying_) form_.setText(name, pe->toPlainText());
            });
    } else if (auto* cb = qobject_cast<QCheckBox*>(w)) {
        connect(cb, &QCheckBox::toggled, this, [this, name](bool on) {
            if (!applying_) form_.setChecked(name, on);
        });
    } else if (auto* rb = qobject_cast<QRadioButton*>(w)) {
        rb->setAutoExclusive(false);  // the Form keeps the groups
        connect(rb, &QRadioButton::toggled, this, [this, name, rb](bool on) {
            if (applying_) return;
            // With auto-exclusion off, a click on a checked radio would clear it. The Form still
            // has it checked, so the click is undone; when a sibling took over, the Form already
            // says unchecked and this is skipped.
            if (!on && form_.checked(name)) {  // a radio is unchecked only by its sibling
                // Without the blocker, checking it again would raise toggled and send a needless
                // edit to the Form.
                const QSignalBlocker block(rb);
                rb->setChecked(true);
                return;
            }
            form_.setChecked(name, on);
        });
    } else if (auto* tw = qobject_cast<QTabWidget*>(w)) {
        connect(tw, &QTabWidget::currentChanged, this, [this, name](int i) {
            if (!applying_) form_.setCurrent(name, i);
        });
    } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
        connect(table, &QTableWidget::itemChanged, this, [this, name](QTableWidgetItem* item) {
            if (!applying_) form_.setCell(name, item->row(), item->column(), item->text());
        });
    }
}

void FormBinding::apply(const QString& name) {
    QWidget* w = widgets_.value(name);
    // Null for a control without a widget and for a widget destroyed meanwhile.
    if (!w) return;
    applying_ = true;
    if (auto* le = qobject_cast<QLineEdit*>(w)) {
        const QString t = form_.text(name);
        // setText moves the cursor to the end, so text that already matches, such as the echo of
        // the user's own typing, is left alone.
        if (le->text() != t) le->setText(t);
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
        if (form_.kind(name) == ControlKind::MultiEdit && !pe->isReadOnly()) {
            const QString t = form_.text(name);
            if (pe->toPlainText() != t) pe->setPlainText(t);
        }
    } else if (auto* ab = qobject_cast<QAbstractButton*>(w)) {
        const ControlKind k = form_.kind(name);
        // Plain push buttons come through this branch too, and only their caption is taken from
        // the Form.
        if (k == ControlKind::Check || k == ControlKind::Radio) ab->setChecked(form_.checked(name));
        ab->setText(form_.text(name));
    } else if (auto* lb = qobject_cast<QLabel*>(w)) {
        lb->setText(form_.text(name));
    } else if (auto* gb = qobject_cast<QGroupBox*>(w)) {
        gb->setTitle(form_.text(name));
    } else if (auto* tw = qobject_cast<QTabWidget*>(w)) {
        tw->setCurrentIndex(form_.current(name));
    } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
        const QList<QStringList> rows = form_.rows(name);
        bool editable = false;
        // Shrinking deletes the items of the dropped rows; added rows start without items, which
        // are created below.
        table->setRowCount(int(rows.size()));
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < rows[r].size() && c < table->columnCount(); ++c) {
                QTableWidgetItem* item = table->item(r, c);
                if (!item) {
                    item = new QTableWidgetItem;
                    // Without the property toInt returns 0, which would pass for column 0;
                    // editable is then false and keeps that column locked. Flags are set only when
                    // an item is created, so the property must be there before the first rows.
                    if (c != table->property(ui::kEditableColumn).toInt(&editable) || !editable)
                        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                    table->setItem(r, c, item);
                }
                if (item->text() != rows[r][c]) item->setText(rows[r][c]);
            }
        if (!rows.isEmpty()) table->scrollToBottom();
    }
    w->setEnabled(form_.enabled(name));
    applying_ = false;
}
