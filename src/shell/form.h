#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

// What a control is. Edit boxes, check and radio boxes carry the persisted values.
enum class ControlKind {
    Edit,
    MultiEdit,
    Radio,
    Check,
    Button,
    Label,
    Group,
    ReportList,
    Tab,
    Canvas,
    Picture,
    List,
    Progress
};

// One row of a window's control table: the single source for the Form, the widgets and persistence.
struct ControlSpec {
    QString name;
    ControlKind kind;
    QString text;          // default text / caption
    bool checked = false;  // default state of check and radio boxes
    QStringList columns;   // report-list column captions; tab-page captions for a tab control
    QString group;         // radio group: radio boxes of one group exclude each other
    QString label;         // what a person sees beside a box (zelvor-cli controls); empty: its group's caption
};

// A control a job reads or writes, with the kind the job expects it to be.
struct ControlUse {
    QString name;
    ControlKind kind;
};

using ControlTable = QList<ControlSpec>;

// The values of one window's controls, shared by its widgets and its jobs. Thread-safe: jobs on
// workers read and write it, the widget binding applies changes on the UI thread (changed() is
// emitted from the writing thread; connect with a queued connection).
class Form : public QObject {
    Q_OBJECT
   public:
    explicit Form(ControlTable table, QObject* parent = nullptr);

    const ControlTable& table() const { return table_; }
    bool has(const QString& name) const;
    ControlKind kind(const QString& name) const;
    const ControlSpec* spec(const QString& name) const;

    // Edit text, or caption of a button, label or group. A progress bar's value is told as changed
    // at most every kBarRedrawMs (its latest value then), so a job may report progress as often as it
    // likes without flooding the window.
    QString text(const QString& name) const;
    void setText(const QString& name, const QString& value);
    static constexpr int kBarRedrawMs = 100;
    bool checked(const QString& name) const;
    void setChecked(const QString& name, bool value);  // checking a radio unchecks its group
    bool enabled(const QString& name) const;
    void setEnabled(const QString& name, bool value);
    int current(const QString& name) const;  // tab page index
    void setCurrent(const QString& name, int index);

    // Report lists: rows of cells. addRow returns the row count after the append.
    int addRow(const QString& name, const QStringList& cells);
    void setCell(const QString& name, int row, int column, const QString& value);
    QList<QStringList> rows(const QString& name) const;
    QStringList row(const QString& name, int row) const;  // empty when there is no such row
    int rowCount(const QString& name) const;
    void clearRows(const QString& name);

    // What changed in a report list since a reader last looked, so that it redraws or re-reads only that.
    // Every append, cell change and emptying moves the list's version on.
    struct RowChanges {
        quint64 version = 0;       // the list's version now: pass it the next time
        bool all = false;          // cells holds every row: the list was emptied since, or more changed
                                   // than it remembers
        bool cleared = false;      // the list was emptied since
        int count = 0;             // the rows it has now
        QList<int> rows;           // (not all) the rows appended or changed since, ascending
        QList<QStringList> cells;  // their cells now, in the order of rows
    };
    // since: a version an earlier call returned (0: since the list was made).
    RowChanges rowChangesSince(const QString& name, quint64 since) const;
    quint64 rowsVersion(const QString& name) const;

    void resetToDefault(const QString& name);

    // A control's tag: a value the window keeps beside the control while it lives (the video last
    // handed out, a hotkey's id); never shown, never saved.
    QString tag(const QString& name) const;
    void setTag(const QString& name, const QString& value);

    // Called with the name whenever a value of a control the table does not have is read or written
    // (a misspelt name would otherwise read as empty). Tests make it a failure; unset, nothing happens.
    static void setUnknownNameHandler(std::function<void(const QString&)> handler);

   Q_SIGNALS:
    void changed(const QString& name);

   private:
    void unknown(const QString& name) const;
    void barChanged(const QString& name);
    struct Value {
        QString text;
        bool checked = false;
        bool enabled = true;
        int current = 0;
        QList<QStringList> rows;
        QString tag;
        // Report lists: the version of the rows, when they were last emptied, and the latest changes
        // (version, row); changes up to forgottenUpTo are no longer among them.
        quint64 rowsVersion = 0;
        quint64 clearedAt = 0;
        quint64 forgottenUpTo = 0;
        QList<QPair<quint64, int>> changedRows;
    };
    // The value of a known control, or null; mutex_ held.
    const Value* find(const QString& name) const;
    // Notes a change of row (mutex_ held).
    static void noteRowChange(Value& v, int row);
    ControlTable table_;
    QHash<QString, int> index_;
    mutable std::mutex mutex_;
    QHash<QString, Value> values_;
    QSet<QString> barsDue_;  // bars whose change is to be told shortly; guarded by mutex_
};
