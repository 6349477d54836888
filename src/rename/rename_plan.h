#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Form;

// One file of a rename plan.
struct RenamePlanRow {
    enum class State { Pending, Renamed, Unchanged, Failed };

    QString oldPath;               // the file when it was planned
    QString proposedName;          // the name the service proposed, without extension
    QString editedName;            // the name to rename to, without extension: the proposal as the user edited it
    QString status;                // as check() left it
    State state = State::Pending;  // Renamed/Unchanged/Failed: by the last apply since the name was last edited
    QString renamedTo;             // where an apply put the file

    // Where the file is now.
    QString path() const { return renamedTo.isEmpty() ? oldPath : renamedTo; }
    // The full path the file gets under editedName.
    QString target() const;
};

// The renames a preview proposes for the files of a folder, which the user may edit before applying
// them. Each Form has its plan kept beside it (not in its controls), so it exists without a window:
// the form's rename list only shows it (序号, 原标题, 改写后, 状态, the 改写后 cell editable, where the
// user's corrections come from) and zelvor-cli reads it as lines.
class RenamePlan {
   public:
    static const QString kRenamable;  // "可改名"

    QString folder;
    QList<RenamePlanRow> rows;

    // The status of every row, in list order, judged against the disk and the rows above it
    // (renameStatus); rows an apply has done show "已改名", "名称未变" (the name it had) or "改名失败".
    void check();

    // One line per row: the file's path relative to the folder, the new file name (with extension) and
    // the status, tab-separated.
    QStringList lines() const;
    // The plan of lines as lines() writes them, the second cell possibly edited (its extension may be
    // left out); other cells are not read. Empty lines are skipped. Nullopt with problem set when a line
    // names a file outside the folder.
    static std::optional<RenamePlan> fromLines(const QString& folder, const QString& text, QString* problem);

    // The plan kept for the form, with the names typed into its list's 改写后 cells since it was shown
    // (an edited row is no longer done); nullopt when it has none, or its list was emptied since.
    static std::optional<RenamePlan> fromForm(const Form& form);
};

// The status of a row an apply has done: "已改名", "名称未变", "改名失败"; empty for a pending one.
QString doneStatus(RenamePlanRow::State state);
// Why name (without extension) cannot be the new name of a file with extension ext, as a status
// ("名称超过255字节"); empty when it can: the rules of every name taken from outside
// (files::fileNameProblem), and no dot at the start, which would hide the file.
QString renameNameProblem(const QString& name, const QString& ext);
// The status of renaming the file at from to name + its extension in the same folder (target), judged
// against the disk and the targets that earlier rows of the same run or plan took (target -> row
// number): a name problem, "原文件已不在", "与第n行重名", "同名文件已存在", else RenamePlan::kRenamable
// (also for the name the file has).
QString renameStatus(const QString& from, const QString& target, const QString& name, const QString& ext,
                     const QHash<QString, int>& earlier);

// Changes the form's plan through change (which may add rows, or mark them done), checks
// it when asked and shows it; one change at a time, so that the window's rechecks and a job's updates
// never undo each other. Without a plan there, change gets an empty one. Walks the whole plan: for a
// change of the whole plan; the steps of a preview and an apply have their own calls below.
void updateRenamePlan(Form& form, const std::function<void(RenamePlan&)>& change, bool recheck = true);

// The steps of a preview and an apply, each judging only the rows it can affect: a row's status
// depends on the disk and on the rows above it that want the same name, so a step judges the rows that
// want a name it took or freed. A step costs the same in a plan of thousands of rows as in one of ten.
// Rows no step touched keep the status they were last judged with (a file someone else makes or removes
// shows with the next step that looks at its name); an apply judges each row again just before it
// renames it.

// Adds row at the end of the form's plan (to an empty plan when it has none), judges it against the
// disk and the rows above it, shows it, and returns its status.
QString addRenamePlanRow(Form& form, const RenamePlanRow& row);
// Row k of the form's plan as the list shows it now (names typed into the list taken in), judged again
// against the disk; a default row when the plan has no row k.
RenamePlanRow renamePlanRowToApply(Form& form, int k);
// Notes what an apply did with row k (renamedTo: where its file went, when it moved), and judges again
// the rows that want the name it wanted, or the one its file left or took.
void markRenamePlanRow(Form& form, int k, RenamePlanRow::State state, const QString& renamedTo);
// Starts a new plan for folder for the form; its list is emptied.
void startRenamePlan(Form& form, const QString& folder);
// The lines of the form's plan (none without a plan).
QStringList renamePlanLines(const Form& form);
// Takes in every name typed into a 改写后 cell of the form's list, on the form's thread, and judges the
// rows it can affect again, for as long as the form lives.
void watchRenamePlan(Form& form);
