#include "shell/form.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>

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

bool Form::has(const QString& name) const {
    return index_.contains(name);
}

const ControlSpec* Form::spec(const QString& name) const {
    const auto it = index_.constFind(name);
    return it == index_.constEnd() ? nullptr : &table_[*it];
}

ControlKind Form::kind(const QString& name) const {
    const ControlSpec* s = spec(name);
    return s ? s->kind : ControlKind::Label;
}

QString Form::text(const QString& name) const {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    return values_.value(name).text;
}

void Form::setText(const QString& name, const QString& value) {
    if (!index_.contains(name)) unknown(name);
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(name);
        if (it == values_.end() || it->text == value) return;
        it->text = value;
    }
    if (kind(name) == ControlKind::Progress) {
        barChanged(name);
        return;
    }
    Q_EMIT changed(name);
}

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
    return values_.value(name).checked;
}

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
    return values_.value(name).enabled;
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
    return values_.value(name).current;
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

int Form::addRow(const QString& name, const QStringList& cells) {
    if (!index_.contains(name)) unknown(name);
    int count = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(name);
        if (it == values_.end()) return 0;
        it->rows.append(cells);
        count = int(it->rows.size());
    }
    Q_EMIT changed(name);
    return count;
}

void Form::setCell(const QString& name, int row, int column, const QString& value) {
    if (!index_.contains(name)) unknown(name);
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(name);
        if (it == values_.end() || row < 0 || row >= it->rows.size() || column < 0) return;
        QStringList& r = it->rows[row];
        while (r.size() <= column) r.append(QString());
        r[column] = value;
    }
    Q_EMIT changed(name);
}

QList<QStringList> Form::rows(const QString& name) const {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    return values_.value(name).rows;
}

int Form::rowCount(const QString& name) const {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    return int(values_.value(name).rows.size());
}

void Form::clearRows(const QString& name) {
    if (!index_.contains(name)) unknown(name);
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(name);
        if (it == values_.end() || it->rows.isEmpty()) return;
        it->rows.clear();
    }
    Q_EMIT changed(name);
}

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
    return values_.value(name).tag;
}

void Form::setTag(const QString& name, const QString& value) {
    if (!index_.contains(name)) unknown(name);
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    if (it != values_.end()) it->tag = value;
}
