#include "rename/rename_plan.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "files/files.h"
#include "rename/rename.h"
#include "shell/form.h"

const QString RenamePlan::kRenamable = QStringLiteral("可改名");

namespace {
const QString& kList = titleRename::kPlanList;
constexpr int kNameColumn = 2;
constexpr int kStatusColumn = 3;

// One plan change at a time, for every window: the window's thread taking in an edit and a job's step
// both read the plan, change it and show it.
std::mutex planMutex;

// The pending rows that want one name, in list order, and the first of them that can take it (the row
// the later ones clash with); -1 when none can.
struct Claim {
    QList<int> rows;
    int holder = -1;
};

// A form's plan with what keeps its steps small: pending rows filed by the name they want (done rows are
// not filed: their status is what the apply did).
struct Kept {
    RenamePlan plan;
    bool valid = true;  // false once the list was emptied under it
    quint64 seen = 0;   // the version of the list whose 改写后 cells the plan has taken in
    QHash<QString, Claim> byTarget;
    QStringList targets;  // row -> the target it is filed under; empty when it is not filed
};

// The plan of each Form, kept beside it for as long as the Form lives (guarded by planMutex): it
// exists without a window, and a window's list only shows it. Never destroyed, so that a Form that
// goes after the program's statics still finds it.
std::unordered_map<const Form*, Kept>& plans = *new std::unordered_map<const Form*, Kept>;

void insertSorted(QList<int>& rows, int k) {
    const auto at = std::lower_bound(rows.begin(), rows.end(), k);
    if (at == rows.end() || *at != k) rows.insert(at, k);
}

void removeSorted(QList<int>& rows, int k) {
    const auto at = std::lower_bound(rows.begin(), rows.end(), k);
    if (at != rows.end() && *at == k) rows.erase(at);
}

QString extensionOf(const RenamePlanRow& r) {
    return files::extension(r.oldPath);
}

// renameStatus, with earlierRow the number (from 1) of the earlier row that took target; 0: none did.
QString statusAfter(const QString& from, const QString& target, const QString& name, const QString& ext,
                    int earlierRow) {
    if (const QString problem = renameNameProblem(name, ext); !problem.isEmpty()) return problem;
    if (!files::isTaken(from)) return QStringLiteral("原文件已不在");
    // Before the disk: a rename of the same run may have given the file that name already.
    if (earlierRow > 0) return QStringLiteral("与第%1行重名").arg(earlierRow);
    if (target != from && files::isTaken(target)) return QStringLiteral("同名文件已存在");
    return RenamePlan::kRenamable;
}

// The status of a pending row wanting target, after the row numbered earlierRow took it (0: none did).
QString judged(const RenamePlanRow& r, const QString& target, int earlierRow) {
    return statusAfter(r.path(), target, r.editedName, extensionOf(r), earlierRow);
}

void file(Kept& kept, int k) {
    const RenamePlanRow& r = kept.plan.rows[k];
    if (r.state != RenamePlanRow::State::Pending) return;
    kept.targets[k] = r.target();
    insertSorted(kept.byTarget[kept.targets[k]].rows, k);
}

void unfile(Kept& kept, int k) {
    const QString target = std::exchange(kept.targets[k], QString());
    const auto it = kept.byTarget.find(target);
    if (target.isEmpty() || it == kept.byTarget.end()) return;
    removeSorted(it->rows, k);
    if (it->holder == k) it->holder = -1;
    if (it->rows.isEmpty()) kept.byTarget.erase(it);
}

// Shows row k's status in the list, adding the row when the list does not have it yet. A 改写后 cell
// is written only with its row, so that a name the user is typing is never overwritten.
void showRow(const Kept& kept, Form& form, int k) {
    const RenamePlanRow& r = kept.plan.rows[k];
    if (k >= form.rowCount(kList))
        form.addRow(kList, {QString::number(k + 1), files::fileName(r.oldPath), r.editedName, r.status});
    else if (form.row(kList, k).value(kStatusColumn) != r.status)
        form.setCell(kList, k, kStatusColumn, r.status);
}

// Judges every pending row that wants target, in list order, against the disk.
void judgeTarget(Kept& kept, Form& form, const QString& target) {
    const auto it = kept.byTarget.find(target);
    if (it == kept.byTarget.end()) return;
    int holder = -1;
    for (int k : std::as_const(it->rows)) {
        RenamePlanRow& r = kept.plan.rows[k];
        r.status = judged(r, target, holder + 1);
        if (holder < 0 && r.status == RenamePlan::kRenamable) holder = k;
        showRow(kept, form, k);
    }
    it->holder = holder;
}

// Judges pending row k against the disk and the row above it that holds its target; the rows below it
// that want the same name only when k now takes the name or no longer does.
void judgeRow(Kept& kept, Form& form, int k) {
    const QString target = kept.targets[k];
    Claim& claim = kept.byTarget[target];
    const int above = claim.holder >= 0 && claim.holder < k ? claim.holder : -1;
    RenamePlanRow& r = kept.plan.rows[k];
    r.status = judged(r, target, above + 1);
    const bool holds = above < 0 && r.status == RenamePlan::kRenamable;
    if (holds != (claim.holder == k)) {
        judgeTarget(kept, form, target);
        return;
    }
    showRow(kept, form, k);
}

// Row k gets the name typed into its 改写后 cell: it is pending again (a new name for a done row: it may
// be renamed again), and the rows that want its old or its new name are judged again.
void takeEdit(Kept& kept, Form& form, int k, const QString& name) {
    const QString before = kept.targets[k];
    unfile(kept, k);
    RenamePlanRow& r = kept.plan.rows[k];
    r.editedName = name;
    r.state = RenamePlanRow::State::Pending;
    file(kept, k);
    if (!before.isEmpty() && before != kept.targets[k]) judgeTarget(kept, form, before);
    judgeTarget(kept, form, kept.targets[k]);
}

// The list's changes since the plan last looked: the 改写后 cells that differ from the plan's names, as
// (row, name); false when the list was emptied since (it no longer shows the plan).
bool editsSince(const Kept& kept, const Form& form, QList<std::pair<int, QString>>* edits, quint64* version) {
    if (!kept.valid) return false;
    const Form::RowChanges changes = form.rowChangesSince(kList, kept.seen);
    *version = changes.version;
    if (changes.cleared || changes.count < kept.plan.rows.size()) return false;
    const auto look = [&](int k, const QStringList& cells) {
        if (k >= kept.plan.rows.size()) return;  // rows beyond the plan (another job's) are not its
        const QString cell = cells.value(kNameColumn);
        if (cell != kept.plan.rows[k].editedName) edits->append({k, cell});
    };
    if (changes.all) {
        for (int k = 0; k < changes.cells.size(); ++k) look(k, changes.cells[k]);
    } else {
        for (qsizetype i = 0; i < changes.rows.size(); ++i) look(changes.rows[i], changes.cells[i]);
    }
    return true;
}

// The form's plan with the names typed into its list since it last looked taken in; null when it has
// none, or its list was emptied since. planMutex held.
Kept* current(Form& form) {
    const auto it = plans.find(&form);
    if (it == plans.end()) return nullptr;
    Kept& kept = it->second;
    QList<std::pair<int, QString>> edits;
    quint64 version = 0;
    if (!editsSince(kept, form, &edits, &version)) {
        kept.valid = false;
        return nullptr;
    }
    kept.seen = version;
    for (const auto& [k, name] : std::as_const(edits)) takeEdit(kept, form, k, name);
    return &kept;
}

// Keeps kept as the form's plan; planMutex held.
Kept& store(Form& form, Kept kept) {
    const auto [it, added] = plans.insert_or_assign(&form, std::move(kept));
    if (added) {
        const Form* key = &form;
        QObject::connect(&form, &QObject::destroyed, [key] {
            std::lock_guard lock(planMutex);
            plans.erase(key);
        });
    }
    return it->second;
}

// Keeps plan for the form as it stands (statuses as they are), files its rows and shows it all; seen is
// the list version whose edits the plan holds. planMutex held.
void keepAndShow(Form& form, RenamePlan plan, quint64 seen) {
    Kept fresh;
    fresh.plan = std::move(plan);
    fresh.seen = seen;
    const qsizetype n = fresh.plan.rows.size();
    fresh.targets.resize(n);
    for (int k = 0; k < n; ++k) file(fresh, k);
    for (Claim& claim : fresh.byTarget) {
        for (int k : std::as_const(claim.rows))
            if (fresh.plan.rows[k].status == RenamePlan::kRenamable) {
                claim.holder = k;
                break;
            }
    }
    Kept& kept = store(form, std::move(fresh));
    for (int k = 0; k < n; ++k) showRow(kept, form, k);
}

void recheck(Form& form) {
    std::lock_guard lock(planMutex);
    current(form);
}
}  // namespace

QString RenamePlanRow::target() const {
    return QFileInfo(path()).absolutePath() + QLatin1Char('/') + editedName + files::extension(oldPath);
}

QString doneStatus(RenamePlanRow::State state) {
    switch (state) {
        case RenamePlanRow::State::Renamed:
            return QStringLiteral("已改名");
        case RenamePlanRow::State::Unchanged:
            return QStringLiteral("名称未变");
        case RenamePlanRow::State::Failed:
            return QStringLiteral("改名失败");
        case RenamePlanRow::State::Pending:
            break;
    }
    return {};
}

QString renameNameProblem(const QString& name, const QString& ext) {
    const QString problem = files::fileNameProblem(name, ext);
    if (!problem.isEmpty()) return problem;
    if (name.startsWith(QLatin1Char('.'))) return QStringLiteral("名称不能以点开头");
    return {};
}

QString renameStatus(const QString& from, const QString& target, const QString& name, const QString& ext,
                     const QHash<QString, int>& earlier) {
    return statusAfter(from, target, name, ext, earlier.value(target, 0));
}

void RenamePlan::check() {
    QHash<QString, int> taken;  // target -> number of the earlier row that takes it
    for (int k = 0; k < rows.size(); ++k) {
        RenamePlanRow& r = rows[k];
        if (r.state != RenamePlanRow::State::Pending) {
            r.status = doneStatus(r.state);
            continue;
        }
        const QString target = r.target();
        r.status = renameStatus(r.path(), target, r.editedName, files::extension(r.oldPath), taken);
        if (r.status == kRenamable) taken.insert(target, k + 1);
    }
}

QStringList RenamePlan::lines() const {
    const QDir dir(folder);
    QStringList out;
    for (const RenamePlanRow& r : rows) {
        const QString name = r.editedName.isEmpty() ? QString() : r.editedName + files::extension(r.oldPath);
        out << QDir::toNativeSeparators(dir.relativeFilePath(r.oldPath)) + QLatin1Char('\t') + name +
                   QLatin1Char('\t') + r.status;
    }
    return out;
}

std::optional<RenamePlan> RenamePlan::fromLines(const QString& folder, const QString& text, QString* problem) {
    RenamePlan plan;
    plan.folder = folder;
    const QString inside = folder + QLatin1Char('/');
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.trimmed().isEmpty()) continue;
        const QStringList cells = line.split(QLatin1Char('\t'));
        const QString oldPath = QDir::cleanPath(inside + QDir::fromNativeSeparators(cells[0]));
        if (!oldPath.startsWith(inside)) {
            if (problem) *problem = QStringLiteral("改名列表中的文件不在素材目录中：") + cells[0];
            return std::nullopt;
        }
        // The new file name is shown with its extension; a name typed without it gets it.
        QString name = cells.value(1);
        const QString ext = files::extension(oldPath);
        if (!ext.isEmpty() && name.endsWith(ext, Qt::CaseInsensitive)) name.chop(ext.size());
        plan.rows << RenamePlanRow{oldPath, name, name, {}};
    }
    return plan;
}

std::optional<RenamePlan> RenamePlan::fromForm(const Form& form) {
    std::lock_guard lock(planMutex);
    const auto it = plans.find(&form);
    if (it == plans.end()) return std::nullopt;
    QList<std::pair<int, QString>> edits;
    quint64 version = 0;
    if (!editsSince(it->second, form, &edits, &version)) return std::nullopt;
    // A copy: the kept plan takes the edits in with its next step, which judges them.
    RenamePlan plan = it->second.plan;
    for (const auto& [k, name] : std::as_const(edits)) {
        plan.rows[k].editedName = name;
        plan.rows[k].state = RenamePlanRow::State::Pending;
    }
    return plan;
}

void updateRenamePlan(Form& form, const std::function<void(RenamePlan&)>& change, bool recheckPlan) {
    std::lock_guard lock(planMutex);
    const quint64 before = form.rowsVersion(kList);
    const Kept* kept = current(form);
    RenamePlan plan = kept ? kept->plan : RenamePlan{};
    const quint64 seen = kept ? kept->seen : before;
    change(plan);
    if (recheckPlan) plan.check();
    keepAndShow(form, std::move(plan), seen);
}

QString addRenamePlanRow(Form& form, const RenamePlanRow& row) {
    std::lock_guard lock(planMutex);
    Kept* kept = current(form);
    if (!kept) {
        Kept empty;
        empty.seen = form.rowsVersion(kList);
        kept = &store(form, std::move(empty));
    }
    const int k = int(kept->plan.rows.size());
    kept->plan.rows << row;
    kept->targets << QString();
    RenamePlanRow& r = kept->plan.rows[k];
    if (r.state == RenamePlanRow::State::Pending) {
        file(*kept, k);
        judgeRow(*kept, form, k);
    } else {
        r.status = doneStatus(r.state);
        showRow(*kept, form, k);
    }
    return r.status;
}

RenamePlanRow renamePlanRowToApply(Form& form, int k) {
    std::lock_guard lock(planMutex);
    Kept* kept = current(form);
    if (!kept || k < 0 || k >= kept->plan.rows.size()) return {};
    if (kept->plan.rows[k].state == RenamePlanRow::State::Pending) judgeRow(*kept, form, k);
    return kept->plan.rows[k];
}

void markRenamePlanRow(Form& form, int k, RenamePlanRow::State state, const QString& renamedTo) {
    std::lock_guard lock(planMutex);
    Kept* kept = current(form);
    if (!kept || k < 0 || k >= kept->plan.rows.size()) return;
    RenamePlanRow& done = kept->plan.rows[k];
    // The rows that may now be judged otherwise want the name row k wanted (it no longer holds it) or,
    // when its file moved, the place it left or the one it took. (A row whose own file moved, when a plan
    // names a file twice, is judged again at its turn.)
    QSet<QString> names{kept->targets[k]};
    if (!renamedTo.isEmpty()) names << done.path() << renamedTo;
    unfile(*kept, k);
    done.state = state;
    done.status = doneStatus(state);
    if (!renamedTo.isEmpty()) done.renamedTo = renamedTo;
    showRow(*kept, form, k);
    for (const QString& name : std::as_const(names)) judgeTarget(*kept, form, name);
}

void startRenamePlan(Form& form, const QString& folder) {
    std::lock_guard lock(planMutex);
    form.clearRows(kList);
    Kept fresh;
    fresh.plan.folder = folder;
    fresh.seen = form.rowsVersion(kList);
    store(form, std::move(fresh));
}

QStringList renamePlanLines(const Form& form) {
    const std::optional<RenamePlan> plan = RenamePlan::fromForm(form);
    return plan ? plan->lines() : QStringList();
}

void watchRenamePlan(Form& form) {
    auto* context = new QObject(&form);
    // Changes come in bursts (a preview adds a row and its status): one recheck for each burst.
    auto pending = std::make_shared<bool>(false);
    QObject::connect(
        &form, &Form::changed, context,
        [&form, context, pending](const QString& name) {
            if (name != kList || *pending) return;
            *pending = true;
            QMetaObject::invokeMethod(
                context,
                [&form, pending] {
                    *pending = false;
                    recheck(form);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
