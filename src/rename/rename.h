#pragma once

#include <QString>
#include <QStringList>

class JobRegistry;
class ServiceConfig;
class StopToken;
struct JobContext;
struct TextAnswer;
struct AiRequest;
using TextRequest = AiRequest;

// The AI title rename: the same page on the main window (ai标题改写) and the quick tools window
// (ai标题改名). Each window's page is one module (rename_tool.cpp); they share the page, the jobs and the
// rename plan the list shows.
namespace titleRename {
// The page's controls.
inline const QString kPlanList = QStringLiteral("超级列表框_改名");
inline const QString kGroup = QStringLiteral("分组框4");
inline const QString kFolderBox = QStringLiteral("编辑框_待改名目录");
inline const QString kFolderButton = QStringLiteral("按钮12");
inline const QString kFormatBox = QStringLiteral("编辑框_待改名素材格式");
inline const QString kLimitCheck = QStringLiteral("选择框_改写_限制字数");
inline const QString kLimitBox = QStringLiteral("编辑框_改写限制字数");
inline const QString kCompanionsCheck = QStringLiteral("选择框_批量改名_同步其他");  // main window only
inline const QString kRenameButton = QStringLiteral("按钮_批量文件改名");
inline const QString kPreviewButton = QStringLiteral("按钮_改名预览");
inline const QString kApplyButton = QStringLiteral("按钮_按预览改名");
inline const QString kUndoButton = QStringLiteral("按钮_撤销改名");
inline const QString kProgressBar = QStringLiteral("进度条_改名");  // the run of rename, preview and apply

// What differs between the windows that show the page: set by each window's module when it registers
// the jobs.
struct Setup {
    QString window;       // the window whose buttons start the jobs
    QString jobPrefix;    // put before every job's name
    QString pages;        // the window's tab control, switched to `page` when a job starts; empty: none
    int page = -1;
    bool companionsAlways = false;  // covers always follow; else only when kCompanionsCheck is checked
    // One line each for `zelvor-cli list`.
    QString renameText, previewText, applyText, undoText;
};
// The setups of the two windows' pages (rename_tool.cpp).
const Setup& mainSetup();
const Setup& quickSetup();

// Registers the rename, preview, apply and undo jobs under the window's buttons.
void registerJobs(JobRegistry& r, const Setup& setup);
}  // namespace titleRename

// The prompt sent for one title; clause is the length clause or empty.
QString rewritePrompt(const QString& title, const QString& clause);
// "5、文件名长度不超过" + limit + "字"
QString lengthClause(const QString& limit);
// Asks the text provider for a new title: a refusal gives the title back; brackets are removed.
// Empty when the service failed or its answer had no "data"; failure then says why (no answer,
// time-out, size cap, an HTTP error, an answer that is not JSON, ...).
QString rewriteTitle(const ServiceConfig& services, const QString& title, const QString& clause,
                     const StopToken* stop = nullptr, QString* failure = nullptr);
// The same, sent as the request says (retries, their log lines); reply gets the service's whole answer.
QString rewriteTitle(const ServiceConfig& services, const QString& title, const QString& clause,
                     const TextRequest& request, TextAnswer* reply);
// Makes an answer usable as a file name: the characters file names cannot hold are replaced by their
// full-width look-alikes (or removed), line breaks and tabs become blanks, outer blanks go.
QString cleanFileName(const QString& answer);

// Rewrites the title of every file of the chosen format under the folder and renames the file (and its
// same-named .jpg/.png covers) to it, recording each rename so that it can be undone.
void titleRewriteJob(JobContext& ctx, const titleRename::Setup& setup);
// Moves every file of the folder's rename record back to its old name.
void undoRenameJob(JobContext& ctx);

// Asks the service for every file as the rename job does and only shows the proposed names: the list
// shows a new rename plan (rename/rename_plan.h).
void renamePreviewJob(JobContext& ctx, const titleRename::Setup& setup);
// Renames as the plan says (edited names included), without asking the service again, and records every
// rename as the rename job does; rows whose status is not "可改名" are skipped. The plan is the one the
// list shows, or else (zelvor-cli) the lines of the list's text as the preview printed them.
void applyPreviewJob(JobContext& ctx, const titleRename::Setup& setup);
