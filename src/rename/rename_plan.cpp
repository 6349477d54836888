#include "rename/rename_plan.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "files/files.h"
#include "rename/rename.h"
#include "shell/form.h"

const QString RenamePlan::kRenamable = QStringLiteral("可改名");

namespace {
const QString& kList = titleRename::kPlanList;
constexpr int kNameColumn = 2;
constexpr int kStatusColumn = 3;

// One plan change at a time, for every window: a recheck on the UI thread and a job's update both read
// the plan, change it and show it again.
std::mutex planMutex;

// The plan of each Form, kept beside it for as long as the Form lives (guarded by planMutex): it
// exists without a window, and a window's list only shows it. Never destroyed, so that a Form that
// goes after the program's statics still finds it.
std::unordered_map<const Form*, RenamePlan>& plans = *new std::unordered_map<const Form*, RenamePlan>;

// The plan kept for the form, with the names typed into the list's 改写后 cells; planMutex held.
std::optional<RenamePlan> keptPlan(const Form& form) {
    const auto kept = plans.find(&form);
    if (kept == plans.end()) return std::nullopt;
    RenamePlan plan = kept->second;
    const QList<QStringList> shown = form.rows(kList);
    if (shown.size() < plan.rows.size()) return std::nullopt;  // the list was emptied since
    for (int k = 0; k < plan.rows.size(); ++k) {
        RenamePlanRow& r = plan.rows[k];
        const QString cell = shown[k].value(kNameColumn);
        if (cell == r.editedName) continue;
        r.editedName = cell;
        r.state = RenamePlanRow::State::Pending;  // a new name for a done row: it may be renamed again
    }
    return plan;
}

// Keeps the plan for the form and shows it in the list; planMutex held.
void keepAndShow(const RenamePlan& plan, Form& form) {
    if (plans.insert_or_assign(&form, plan).second) {
        const Form* key = &form;
        QObject::connect(&form, &QObject::destroyed, [key] {
            std::lock_guard lock(planMutex);
            plans.erase(key);
        });
    }
    const QList<QStringList> shown = form.rows(kList);
    for (int k = 0; k < plan.rows.size(); ++k) {
        const RenamePlanRow& r = plan.rows[k];
        if (k >= shown.size())
            form.addRow(kList, {QString::number(k + 1), files::fileName(r.oldPath), r.editedName, r.status});
        else if (shown[k].value(kStatusColumn) != r.status)
            form.setCell(kList, k, kStatusColumn, r.status);
    }
}

void recheck(Form& form) {
    std::lock_guard lock(planMutex);
    std::optional<RenamePlan> plan = keptPlan(form);
    if (!plan) return;
    plan->check();
    keepAndShow(*plan, form);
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
    if (const QString problem = renameNameProblem(name, ext); !problem.isEmpty()) return problem;
    if (!files::isTaken(from)) return QStringLiteral("原文件已不在");
    // Before the disk: a rename of the same run may have given the file that name already.
    if (const auto it = earlier.constFind(target); it != earlier.cend()) return QStringLiteral("与第%1行重名").arg(*it);
    if (target != from && files::isTaken(target)) return QStringLiteral("同名文件已存在");
    return RenamePlan::kRenamable;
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
    return keptPlan(form);
}

void updateRenamePlan(Form& form, const std::function<void(RenamePlan&)>& change, bool recheckPlan) {
    std::lock_guard lock(planMutex);
    RenamePlan plan = keptPlan(form).value_or(RenamePlan{});
    change(plan);
    if (recheckPlan) plan.check();
    keepAndShow(plan, form);
}

void startRenamePlan(Form& form, const QString& folder) {
    std::lock_guard lock(planMutex);
    form.clearRows(kList);
    RenamePlan plan;
    plan.folder = folder;
    keepAndShow(plan, form);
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
