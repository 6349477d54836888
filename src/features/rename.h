#pragma once

#include <QString>
#include <QStringList>

class JobRegistry;
class ServiceConfig;
class StopToken;
struct JobContext;

// The title rewrite exists on the main window and on the quick tools window; they differ only here.
enum class RenameWindow {
    Main,   // switches to the first page; companions follow only when 选择框_批量改名_同步其他 is checked
    Quick,  // no page switch; companions always follow
};

// The prompt sent for one title; clause is the length clause or empty.
QString rewritePrompt(const QString& title, const QString& clause);
// "5、文件名长度不超过" + limit + "字"
QString lengthClause(const QString& limit);
// Asks the text provider for a new title: a refusal gives the title back; brackets are removed.
// Empty when the service failed or its answer had no "data"; failure then says why (no answer,
// time-out, size cap, an HTTP error, an answer that is not JSON, ...).
QString rewriteTitle(const ServiceConfig& services, const QString& title, const QString& clause,
                     const StopToken* stop = nullptr, QString* failure = nullptr);
// Makes an answer usable as a file name: the characters file names cannot hold are replaced by their
// full-width look-alikes (or removed), line breaks and tabs become blanks, outer blanks go.
QString cleanFileName(const QString& answer);

// Rewrites the title of every file of the chosen format under the folder and renames the file (and its
// same-named .jpg/.png covers) to it, recording each rename so that it can be undone.
void titleRewriteJob(JobContext& ctx, RenameWindow window);
// Moves every file of the folder's rename record back to its old name.
void undoRenameJob(JobContext& ctx);

// Asks the service for every file as the rename job does and only shows the proposed names: the list
// shows a new rename plan (features/rename_plan.h).
void renamePreviewJob(JobContext& ctx, RenameWindow window);
// Renames as the plan says (edited names included), without asking the service again, and records every
// rename as the rename job does; rows whose status is not "可改名" are skipped. The plan is the one the
// list shows, or else (zelvor-cli) the lines of the list's text as the preview printed them.
void applyPreviewJob(JobContext& ctx, RenameWindow window);

void registerRenameJobs(JobRegistry& r);
