/*
 * Keeps the values of one window's controls in a hash keyed by control name, filled once from the
 * control table and from then on guarded by one mutex. A setter changes a value under the lock,
 * returns silently when there is nothing to change, and emits changed() only after unlocking, so a
 * directly connected slot may read the Form again without deadlock. Progress bars take a detour
 * that merges quick reports into one signal. Report lists also number their changes, so a reader
 * can fetch just the rows that differ from what it saw last.
 */
#include "shell/form.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>

namespace {
std::function<void(const QString&)>& unknownNameHandler() {
    static std::function<void(const QString&)> handler;
    return handler;
}
}  // namespace

void Form::setUnknownNameHandler(std::function<void(const QString&)> handler) {
    unknownNameHandler() = std::move(handler);
}

void Form::unknown(const QString& name) const {
    if (name.isEmpty()) return;  // a job started by its page rather than a button names none
    if (const auto& handler = unknownNameHandler()) handler(name);
}

// Every name enters index_ and values_ here and none is added later. That is why the other methods
// look into index_ and table_ without the lock; only the contents of values_ change. Names must be
// unique, which the assertion checks in debug builds.
Form::Form(ControlTable table, QObject* parent) : QObject(parent), table_(std::move(table)) {
    for (int i = 0; i < table_.size(); ++i) {
        const ControlSpec& s = table_[i];
        Q_ASSERT_X(!index_.contains(s.name), "Form", qPrintable(s.name));
        index_.insert(s.name, i);
        Value v;
        v.text = s.text;
        v.checked = s.checked;
        values_.insert(s.name, v);
    }
}

// The pointer leads into values_, so it may be used only while the caller still holds the lock.
const Form::Value* Form::find(const QString& name) const {
    const auto it = values_.constFind(name);
    return it == values_.constEnd() ? nullptr : &*it;
}

bool Form::has(const QString& name) const {
    return index_.contains(name);
}

const ControlSpec* Form::spec(const QString& name) const {
    const auto it = index_.constFind(name);
    return it == index_.constEnd() ? nullptr : &table_[*it];
}

// An unknown name answers Label, so a caller that needs to tell the two apart asks has() or
// spec().
ControlKind Form::kind(const QString& name) const {
    const ControlSpec* s = spec(name);
    return s ? s->kind : ControlKind::Label;
}

QString Form::text(const QString& name) const {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    const Value* v = find(name);
    return v ? v->text : QString();
}

void Form::setText(const QString& name, const QString& value) {
    if (!index_.contains(name)) unknown(name);
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(name);
        if (it == values_.end() || it->text == value) return;
        it->text = value;
    }
    // The new text is already stored, so text() returns it at once; only the signal of a bar is
    // delayed.
    if (kind(name) == ControlKind::Progress) {
        barChanged(name);
        return;
    }
    Q_EMIT changed(name);
}

// Merges the reports of one bar. Reports at 0, 30 and 60 ms give a single changed() at about 100
// ms, and whoever then reads text() gets the value of the third. Without an application object no
// timer could fire, so the change is told directly.
void Form::barChanged(const QString& name) {
    if (!QCoreApplication::instance()) {
        Q_EMIT changed(name);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (barsDue_.contains(name)) return;  // the change already due tells the latest value
        barsDue_.insert(name);
    }
    // The timer runs on the Form's own thread, whichever thread reported.
    QMetaObject::invokeMethod(
        this,
        [this, name] {
            QTimer::singleShot(kBarRedrawMs, this, [this, name] {
                {
                    // The name leaves barsDue_ before the signal goes out, so a report that
                    // arrives while slots run schedules a signal of its own instead of being
                    // swallowed.
                    std::lock_guard lock(mutex_);
                    barsDue_.remove(name);
                }
                Q_EMIT changed(name);
            });
        },
        Qt::QueuedConnection);
}

bool Form::checked(const QString& name) const {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    const Value* v = find(name);
    return v && v->checked;
}

// Collects the touched names under the lock and tells them afterwards, the requested control
// first. Only switching a radio on clears the others of its group; switching one off leaves the
// group with none checked.
void Form::setChecked(const QString& name, bool value) {
    if (!index_.contains(name)) unknown(name);
    QStringList touched;
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(name);
        if (it == values_.end() || it->checked == value) return;
        it->checked = value;
        touched << name;
        const ControlSpec* s = spec(name);
        if (value && s && s->kind == ControlKind::Radio) {
            for (const ControlSpec& other : table_) {
                if (other.kind != ControlKind::Radio || other.name == name || other.group != s->group) continue;
                Value& ov = values_[other.name];
                if (ov.checked) {
                    ov.checked = false;
                    touched << other.name;
                }
            }
        }
    }
    for (const QString& n : touched) Q_EMIT changed(n);
}

bool Form::enabled(const QString& name) const {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    const Value* v = find(name);
    // An unknown control counts as enabled, the default of a fresh Value.
    return v ? v->enabled : Value{}.enabled;
}

void Form::setEnabled(const QString& name, bool value) {
    if (!index_.contains(name)) unknown(name);
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(name);
        if (it == values_.end() || it->enabled == value) return;
        it->enabled = value;
    }
    Q_EMIT changed(name);
}

int Form::current(const QString& name) const {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    const Value* v = find(name);
    return v ? v->current : 0;
}

void Form::setCurrent(const QString& name, int index) {
    if (!index_.contains(name)) unknown(name);
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(name);
        if (it == values_.end() || it->current == index) return;
        it->current = index;
    }
    Q_EMIT changed(name);
}

// The count is taken under the same lock as the append, so it fits this row even when other
// threads append too. An unknown name gives 0.
int Form::addRow(const QString& name, const QStringList& cells) {
    if (!index_.contains(name)) unknown(name);
    int count = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(name);
        if (it == values_.end()) return 0;
        it->rows.append(cells);
        count = int(it->rows.size());
        noteRowChange(*it, count - 1);
    }
    Q_EMIT changed(name);
    return count;
}

// Ignores a row that does not exist or a negative column, but widens a short row: writing column 4
// of a row with 2 cells first appends three empty ones. Unlike setText(), writing an equal value
// still counts as a change.
void Form::setCell(const QString& name, int row, int column, const QString& value) {
    if (!index_.contains(name)) unknown(name);
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(name);
        if (it == values_.end() || row < 0 || row >= it->rows.size() || column < 0) return;
        QStringList& r = it->rows[row];
        while (r.size() <= column) r.append(QString());
        r[column] = value;
        noteRowChange(*it, row);
    }
    Q_EMIT changed(name);
}

QList<QStringList> Form::rows(const QString& name) const {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    const Value* v = find(name);
    return v ? v->rows : QList<QStringList>();
}

QStringList Form::row(const QString& name, int row) const {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    const Value* v = find(name);
    // value() gives an empty list for an index outside the rows, negative ones included.
    return v ? v->rows.value(row) : QStringList();
}

int Form::rowCount(const QString& name) const {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    const Value* v = find(name);
    return v ? int(v->rows.size()) : 0;
}

// Gives the change the next version and remembers which row it touched. Versions in changedRows
// therefore ascend, which rowChangesSince() needs for its binary search.
void Form::noteRowChange(Value& v, int row) {
    v.changedRows.append({++v.rowsVersion, row});
    // A reader further behind than this takes every row at once, which costs no more than the changes
    // it missed; so what is kept stays in proportion to the list.
    const qsizetype keep = std::max<qsizetype>(1024, v.rows.size());
    // Trimming waits until twice the kept amount is exceeded, so the costly removal at the front
    // is rare. With 10 rows, keep is 1024: the 2049th entry drops the oldest 1025, and
    // forgottenUpTo becomes the version of the last one dropped.
    if (v.changedRows.size() > 2 * keep) {
        const qsizetype drop = v.changedRows.size() - keep;
        v.forgottenUpTo = v.changedRows[drop - 1].first;
        v.changedRows.remove(0, drop);
    }
}

// Answers from one locked snapshot, so version, count and cells belong together. Suppose three
// appends made versions 1 to 3 and a cell change in row 0 made version 4: since 2 yields rows 0
// and 2 with their present cells, and version 4 to pass next time.
Form::RowChanges Form::rowChangesSince(const QString& name, quint64 since) const {
    if (!index_.contains(name)) unknown(name);
    RowChanges out;
    std::lock_guard lock(mutex_);
    const Value* v = find(name);
    if (!v) return out;
    out.version = v->rowsVersion;
    out.count = int(v->rows.size());
    if (since == v->rowsVersion) return out;
    out.cleared = v->clearedAt > since;
    // Three cases need every row: the list was emptied after since, since is a version this list
    // has not reached, or changes after since were already trimmed. A since equal to forgottenUpTo
    // is still fine, because all later changes are kept.
    if (out.cleared || since > v->rowsVersion || since < v->forgottenUpTo) {
        out.all = true;
        out.cells = v->rows;
        return out;
    }
    const auto first = std::upper_bound(v->changedRows.cbegin(), v->changedRows.cend(), since,
                                        [](quint64 s, const QPair<quint64, int>& c) { return s < c.first; });
    for (auto it = first; it != v->changedRows.cend(); ++it)
        if (it->second < out.count) out.rows.append(it->second);
    // A row changed several times appears once per change, so sorting and removing duplicates
    // leaves one entry each, matching cells by position.
    std::sort(out.rows.begin(), out.rows.end());
    out.rows.erase(std::unique(out.rows.begin(), out.rows.end()), out.rows.end());
    out.cells.reserve(out.rows.size());
    for (int r : std::as_const(out.rows)) out.cells.append(v->rows[r]);
    return out;
}

// Lets a reader find out whether anything changed without copying rows.
quint64 Form::rowsVersion(const QString& name) const {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    const Value* v = find(name);
    return v ? v->rowsVersion : 0;
}

// Emptying an already empty list neither moves the version nor emits a signal.
void Form::clearRows(const QString& name) {
    if (!index_.contains(name)) unknown(name);
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(name);
        if (it == values_.end() || it->rows.isEmpty()) return;
        it->rows.clear();
        // The version moves on rather than restarting at 0, so a version held from before the
        // clearing cannot match the refilled list. Readers behind clearedAt get all rows, which is
        // why the remembered changes can go.
        it->clearedAt = ++it->rowsVersion;
        it->changedRows.clear();
    }
    Q_EMIT changed(name);
}

// Goes through the setters, so changed() is emitted where something differs and a radio that is on
// by default unchecks its group. Enabled state, tab page, rows and tag stay as they are.
void Form::resetToDefault(const QString& name) {
    if (!index_.contains(name)) unknown(name);
    const ControlSpec* s = spec(name);
    if (!s) return;
    setText(name, s->text);
    if (s->kind == ControlKind::Check || s->kind == ControlKind::Radio) setChecked(name, s->checked);
}

QString Form::tag(const QString& name) const {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    const Value* v = find(name);
    return v ? v->tag : QString();
}

// Emits no changed(), since no widget shows a tag.
void Form::setTag(const QString& name, const QString& value) {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    if (it != values_.end()) it->tag = value;
}
