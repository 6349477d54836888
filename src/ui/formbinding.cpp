/*
 * Keeps a window's widgets and a Form in step, both ways. The constructor finds a widget for each
 * control by object name; bind sends the user's edits to the Form and apply shows the Form's
 * values, with applying_ set so that these writes are not sent back. Long texts are filled in over
 * several timer turns, tracked in fills_ until whole and in shown_ afterwards. Tables redraw only
 * the rows changed since the version kept in shownRows_.
 */
#include "ui/formbinding.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextCursor>
#include <QTimer>

#include "ui/builders.h"

FormBinding::FormBinding(Form& form, QWidget* root) : QObject(root), form_(form), root_(root) {
    fillTimer_ = new QTimer(this);
    fillTimer_->setSingleShot(true);
    // With an interval of 0 the next slice runs after pending events have had their turn, so the
    // window still answers during a long fill.
    fillTimer_->setInterval(0);
    connect(fillTimer_, &QTimer::timeout, this, &FormBinding::fillSome);
    for (const ControlSpec& spec : form.table()) {
        // The root may itself be a control. A control without a widget is passed over here and
        // listed by missingWidgets.
        QWidget* w = root->objectName() == spec.name ? root : root->findChild<QWidget*>(spec.name);
        if (!w) continue;
        widgets_.insert(spec.name, w);
        // bind comes before apply: it enters a text box in editable_, and without that entry apply
        // would leave the text out.
        bind(w, spec);
        apply(spec.name);
    }
    // Queued, so apply runs on this object's thread and reads the value the Form holds then, which
    // may be newer than the change that was signalled.
    connect(&form_, &Form::changed, this, &FormBinding::apply, Qt::QueuedConnection);
}

QStringList FormBinding::missingWidgets() const {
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
        // Other plain text boxes are not entered in editable_, so apply touches only their enabled
        // state. The read-only state is tested once, here; the one startFill sets for a while does
        // not count.
        if (spec.kind == ControlKind::MultiEdit && !pe->isReadOnly()) {
            editable_.insert(name);
            shown_.insert(name, pe->toPlainText());
            connect(pe, &QPlainTextEdit::textChanged, this, [this, name, pe] {
                // During a fill the box holds only part of the text, and sending that back would
                // cut the Form's text short.
                if (applying_ || fills_.contains(name)) return;
                const QString t = pe->toPlainText();
                // Noted before the Form is told, so the change it signals back finds the same text
                // and does not reset the box, which would lose the caret and the undo steps.
                shown_.insert(name, t);
                form_.setText(name, t);
            });
        }
    } else if (auto* cb = qobject_cast<QCheckBox*>(w)) {
        connect(cb, &QCheckBox::toggled, this, [this, name](bool on) {
            if (!applying_) form_.setChecked(name, on);
        });
    } else if (auto* rb = qobject_cast<QRadioButton*>(w)) {
        rb->setAutoExclusive(false);  // the Form keeps the groups
        connect(rb, &QRadioButton::toggled, this, [this, name, rb](bool on) {
            if (applying_) return;
            // Without auto-exclusion a click on the checked radio switches it off. It is checked
            // again with its signals blocked, so this handler is not entered a second time.
            if (!on && form_.checked(name)) {  // a radio is unchecked only by its sibling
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
    if (!w) return;
    applying_ = true;
    if (auto* le = qobject_cast<QLineEdit*>(w)) {
        const QString t = form_.text(name);
        // Setting the text moves the caret to the end, so the echo of what the user just typed
        // must not set it again.
        if (le->text() != t) le->setText(t);
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
        if (editable_.contains(name)) {
            const QString t = form_.text(name);
            // A box being filled is compared by the text it is heading for, since shown_ has no
            // entry until the fill is whole.
            const auto fill = fills_.constFind(name);
            // A box filling with an older text starts again with the new one; the Form is the truth.
            if (fill != fills_.constEnd() ? fill->text != t : shown_.value(name) != t) {
                if (t.size() > kFillAtOnce) {
                    startFill(pe, name, t);
                } else {
                    // A short text that replaces a running fill must also undo what startFill did
                    // to the box, as fillSome will no longer get to it.
                    if (fills_.remove(name)) {
                        pe->setUndoRedoEnabled(true);
                        pe->setReadOnly(false);
                        pe->viewport()->setCursor(Qt::IBeamCursor);
                    }
                    pe->setPlainText(t);
                    shown_.insert(name, t);
                }
            }
        }
    } else if (auto* ab = qobject_cast<QAbstractButton*>(w)) {
        const ControlKind k = form_.kind(name);
        if (k == ControlKind::Check || k == ControlKind::Radio) ab->setChecked(form_.checked(name));
        ab->setText(form_.text(name));
    } else if (auto* lb = qobject_cast<QLabel*>(w)) {
        lb->setText(form_.text(name));
    } else if (auto* gb = qobject_cast<QGroupBox*>(w)) {
        gb->setTitle(form_.text(name));
    } else if (auto* tw = qobject_cast<QTabWidget*>(w)) {
        tw->setCurrentIndex(form_.current(name));
    } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
        applyRows(table, name);
    }
    w->setEnabled(form_.enabled(name));
    applying_ = false;
}

void FormBinding::applyRows(QTableWidget* table, const QString& name) {
    // A list of thousands of rows grows one row per answer: each change redraws what it changed only.
    const Form::RowChanges changes = form_.rowChangesSince(name, shownRows_.value(name));
    // The version is kept at once, so the next call gets only the changes after these.
    shownRows_.insert(name, changes.version);
    // Taken before the table is emptied. With 100 old rows, cleared and 3 new ones, 3 > 100 is
    // false, which is why the scroll test below asks about cleared as well.
    const int before = table->rowCount();
    // Rows that came after an emptying are new rows, also where the old ones had more cells.
    if (changes.cleared) table->setRowCount(0);
    if (table->rowCount() != changes.count) table->setRowCount(changes.count);
    // A missing property also reads as 0; this flag keeps it from being taken for an editable
    // first column.
    bool editable = false;
    const int editableColumn = table->property(ui::kEditableColumn).toInt(&editable);
    // Cells beyond the table's columns are dropped, and items are created the first time a cell is
    // shown.
    const auto show = [&](int r, const QStringList& cells) {
        for (int c = 0; c < cells.size() && c < table->columnCount(); ++c) {
            QTableWidgetItem* item = table->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                if (c != editableColumn || !editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                table->setItem(r, c, item);
            }
            // Setting the text raises itemChanged, which applying_ keeps from going back to the
            // Form; equal cells are skipped to save the redraw.
            if (item->text() != cells[c]) item->setText(cells[c]);
        }
    };
    if (changes.all) {
        for (int r = 0; r < changes.cells.size(); ++r) show(r, changes.cells[r]);
    } else {
        // rows and cells run side by side: cells[i] is the new content of row rows[i].
        for (qsizetype i = 0; i < changes.rows.size(); ++i) show(changes.rows[i], changes.cells[i]);
    }
    // New rows are followed; a changed cell elsewhere (a status, the user's own edit) keeps the view.
    if (changes.count > before || (changes.cleared && changes.count > 0)) table->scrollToBottom();
}

// Also restarts a running fill: the insert replaces the entry and sets its progress back to 0. It
// comes before clear, whose textChanged would otherwise look like the user emptying the box.
void FormBinding::startFill(QPlainTextEdit* box, const QString& name, const QString& text) {
    // As setPlainText: the box starts empty, with nothing to undo; read-only until whole, so that
    // nothing typed lands in a half-shown text.
    fills_.insert(name, {text, 0});
    shown_.remove(name);
    box->setReadOnly(true);
    box->viewport()->setCursor(Qt::BusyCursor);  // what shows that the box is not all there yet
    box->setUndoRedoEnabled(false);
    box->clear();
    fillTimer_->start();
}

// One time slice is shared by all filling boxes. A box is left unfinished only when the slice is
// used up, so the first one is completed before the next gets any time.
void FormBinding::fillSome() {
    QElapsedTimer clock;
    clock.start();
    for (auto it = fills_.begin(); it != fills_.end() && clock.elapsed() < kFillSliceMs;) {
        const QString name = it.key();
        auto* box = qobject_cast<QPlainTextEdit*>(widgets_.value(name).data());
        if (!box) {
            // The widget has been destroyed, so its fill is dropped.
            it = fills_.erase(it);
            continue;
        }
        const QString& text = it->text;
        applying_ = true;
        QTextCursor end(box->document());
        end.movePosition(QTextCursor::End);
        while (it->done < text.size() && clock.elapsed() < kFillSliceMs) {
            // Were a piece 1000 units long, starting at 0 with the last line break at index 899, n
            // would become 900 and take the break along. With no break and the first half of a
            // surrogate pair at index 999, n becomes 999 and the pair goes whole into the next
            // piece.
            qsizetype n = std::min(kFillPiece, text.size() - it->done);
            if (it->done + n < text.size()) {
                // A piece ends after a line break where there is one, and never inside a character.
                const qsizetype br = text.lastIndexOf(QLatin1Char('\n'), it->done + n - 1);
                if (br >= it->done) n = br + 1 - it->done;
                else if (text[it->done + n - 1].isHighSurrogate()) --n;
            }
            end.insertText(QStringView(text).sliced(it->done, n).toString());
            it->done += n;
        }
        applying_ = false;
        // Only a used-up slice leaves text over, so the loop ends after this step and the timer
        // goes on from done.
        if (it->done < text.size()) {
            ++it;
            continue;
        }
        box->setUndoRedoEnabled(true);
        box->setReadOnly(false);
        box->viewport()->setCursor(Qt::IBeamCursor);
        // text refers into the entry, so it is copied to shown_ before the entry is erased. From
        // here on the user's edits reach the Form again.
        shown_.insert(name, text);
        it = fills_.erase(it);
    }
    // The timer is single-shot and has to be started again for every further slice.
    if (!fills_.isEmpty()) fillTimer_->start();
}
