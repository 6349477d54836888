/*
 * Keeps the rename plan in two places: the list's cells hold the names the user can edit, while
 * the list's tag holds the plan as JSON, with the full paths and row states the cells lack.
 * RenamePlan::fromForm joins the two, check gives the rows their status, and showIn writes the
 * result back. An edit in the list leads to the same three steps through watchRenamePlan. For use
 * as text, lines prints a plan with tabs between the cells and fromLines reads it back.
 */
#include "features/rename_plan.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "services/files.h"
#include "shell/form.h"

const QString RenamePlan::kRenamable = QStringLiteral("可改名");

namespace {
const QString kList = QStringLiteral("超级列表框_改名");
// Positions, from 0, in the rows showIn adds: number, old file name, edited name, status.
constexpr int kNameColumn = 2;
constexpr int kStatusColumn = 3;

// One plan change at a time, for every window: a recheck on the UI thread and a job's update both read
// the plan, change it and show it again.
std::mutex planMutex;

// A name the rename job itself could have made: no hidden file, no control characters.
bool usableName(const QString& name, const QString& ext) {
    if (name.startsWith(QLatin1Char('.'))) return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    return files::usableFileName(name, ext);
}

// The part of the plan the list does not show, kept as the list's tag while the window lives.
QString encode(const RenamePlan& plan) {
    nlohmann::json rows = nlohmann::json::array();
    for (const RenamePlanRow& r : plan.rows)
        rows.push_back({{"old", r.oldPath.toStdString()},
                        {"proposed", r.proposedName.toStdString()},
                        {"edited", r.editedName.toStdString()},
                        {"status", r.status.toStdString()},
                        {"state", int(r.state)},
                        {"at", r.renamedTo.toStdString()}});
    // With the replace handler, dump puts a replacement character for invalid UTF-8 instead of
    // throwing.
    return QString::fromStdString(nlohmann::json({{"folder", plan.folder.toStdString()}, {"rows", std::move(rows)}})
                                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Gives no plan for an empty tag, broken JSON or a row that is not an object. A missing text field
// becomes empty, and an unknown state becomes Pending.
std::optional<RenamePlan> decode(const QString& tag) {
    if (tag.isEmpty()) return std::nullopt;
    const nlohmann::json j = nlohmann::json::parse(tag.toStdString(), nullptr, false);
    if (!j.is_object() || !j.value("rows", nlohmann::json()).is_array()) return std::nullopt;
    const auto text = [](const nlohmann::json& o, const char* key) {
        const auto it = o.find(key);
        return it != o.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    RenamePlan plan;
    plan.folder = text(j, "folder");
    for (const nlohmann::json& r : j["rows"]) {
        if (!r.is_object()) return std::nullopt;
        RenamePlanRow row{text(r, "old"), text(r, "proposed"), text(r, "edited"), text(r, "status")};
        const auto stateIt = r.find("state");
        const int state = stateIt != r.end() && stateIt->is_number_integer() ? stateIt->get<int>() : 0;
        // encode writes the enum's own number, so 1 and 2 must stay the values of Renamed and
        // Failed.
        row.state = state == 1   ? RenamePlanRow::State::Renamed
                    : state == 2 ? RenamePlanRow::State::Failed
                                 : RenamePlanRow::State::Pending;
        row.renamedTo = text(r, "at");
        plan.rows << row;
    }
    return plan;
}

void recheck(Form& form) {
    std::lock_guard lock(planMutex);
    std::optional<RenamePlan> plan = RenamePlan::fromForm(form);
    if (!plan) return;
    plan->check();
    plan->showIn(form);
}
}  // namespace

// Only the base name comes from the edit: with path() in D:/a, an oldPath ending in .mp4 and the
// edited name "y", the target is D:/a/y.mp4.
QString RenamePlanRow::target() const {
    return QFileInfo(path()).absolutePath() + QLatin1Char('/') + editedName + files::extension(oldPath);
}

// The first test that fails decides a pending row's status. Only a renamable row claims its
// target, so a row with a problem does not block a later one. If rows 1 and 3 both want a.mp4 and
// row 1 is renamable, row 3 gets 与第1行重名.
void RenamePlan::check() {
    QHash<QString, int> taken;  // target -> number of the earlier row that takes it
    for (int k = 0; k < rows.size(); ++k) {
        RenamePlanRow& r = rows[k];
        if (r.state != RenamePlanRow::State::Pending) {
            r.status = r.state == RenamePlanRow::State::Renamed ? QStringLiteral("已改名") : QStringLiteral("改名失败");
            continue;
        }
        const QString from = r.path(), target = r.target();
        if (!usableName(r.editedName, files::extension(r.oldPath))) {
            r.status = QStringLiteral("名称无效");
        } else if (!files::isTaken(from)) {
            // A row that keeps its present name finds its own file at the target; that is no
            // clash.
            r.status = QStringLiteral("原文件已不在");
        } else if (target != from && files::isTaken(target)) {
            r.status = QStringLiteral("同名文件已存在");
        } else if (const auto it = taken.constFind(target); it != taken.cend()) {
            r.status = QStringLiteral("与第%1行重名").arg(*it);
        } else {
            taken.insert(target, k + 1);
            r.status = kRenamable;
        }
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
    // The closing slash keeps D:/ab/x.mp4 from passing as a file inside D:/a. The test compares
    // text, so folder must come in clean form, with forward slashes and none at its end. cleanPath
    // has already resolved "..", so ../b/x.mp4 becomes D:/b/x.mp4 and is refused.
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
        // For an old a.mp4, "new.MP4" and "new" both become "new"; target() puts the old file's
        // .mp4 back.
        if (!ext.isEmpty() && name.endsWith(ext, Qt::CaseInsensitive)) name.chop(ext.size());
        // The status cell of the text is ignored, so the row has no status until check runs.
        plan.rows << RenamePlanRow{oldPath, name, name, {}};
    }
    return plan;
}

// Where tag and list differ on a name, the list's cell wins, since that is where the user types.
std::optional<RenamePlan> RenamePlan::fromForm(const Form& form) {
    std::optional<RenamePlan> plan = decode(form.tag(kList));
    if (!plan) return std::nullopt;
    const QList<QStringList> shown = form.rows(kList);
    if (shown.size() < plan->rows.size()) return std::nullopt;  // the list was emptied since
    for (int k = 0; k < plan->rows.size(); ++k) {
        RenamePlanRow& r = plan->rows[k];
        const QString cell = shown[k].value(kNameColumn);
        if (cell == r.editedName) continue;
        r.editedName = cell;
        r.state = RenamePlanRow::State::Pending;  // a new name for a done row: it may be renamed again
    }
    return plan;
}

// Adds missing rows and updates changed statuses, but does not write the name cell of a row
// already shown or remove surplus rows.
void RenamePlan::showIn(Form& form) const {
    form.setTag(kList, encode(*this));
    const QList<QStringList> shown = form.rows(kList);
    for (int k = 0; k < rows.size(); ++k) {
        const RenamePlanRow& r = rows[k];
        if (k >= shown.size())
            form.addRow(kList, {QString::number(k + 1), files::fileName(r.oldPath), r.editedName, r.status});
        else if (shown[k].value(kStatusColumn) != r.status)
            form.setCell(kList, k, kStatusColumn, r.status);
    }
}

// change runs with planMutex held, so it must not call updateRenamePlan or startRenamePlan, which
// lock it again. Without a readable plan it gets an empty one.
void updateRenamePlan(Form& form, const std::function<void(RenamePlan&)>& change, bool recheckPlan) {
    std::lock_guard lock(planMutex);
    RenamePlan plan = RenamePlan::fromForm(form).value_or(RenamePlan{});
    change(plan);
    if (recheckPlan) plan.check();
    plan.showIn(form);
}

void startRenamePlan(Form& form, const QString& folder) {
    std::lock_guard lock(planMutex);
    // Old rows must go first: showIn would take them for the new plan's rows and leave their names
    // standing.
    form.clearRows(kList);
    RenamePlan plan;
    plan.folder = folder;
    plan.showIn(form);
}

QStringList renamePlanLines(const Form& form) {
    const std::optional<RenamePlan> plan = RenamePlan::fromForm(form);
    return plan ? plan->lines() : QStringList();
}

void watchRenamePlan(Form& form) {
    // As a child of the form, context ends the connection and drops a queued recheck when the form
    // is destroyed; both lambdas use the form by reference.
    auto* context = new QObject(&form);
    // Changes come in bursts (a preview adds a row and its status): one recheck for each burst.
    auto pending = std::make_shared<bool>(false);
    // The queued connection runs the handler on context's thread even when a job's thread made the
    // change, so pending needs no lock.
    QObject::connect(
        &form, &Form::changed, context,
        [&form, context, pending](const QString& name) {
            if (name != kList || *pending) return;
            *pending = true;
            // Queued because recheck takes planMutex: run directly from a change made inside
            // showIn, it would wait for a lock its own thread holds. pending is cleared before the
            // recheck, so a change made during it starts another.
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
