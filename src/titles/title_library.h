#pragma once

#include <QString>
#include <QStringList>

struct JobContext;
namespace journal {
struct Planned;
class Sighting;
}

// Page "标题库处理" of the quick tools window: a title library (one title per line) multiplied, cleaned
// and used to rename the videos of a folder.
namespace titles {
// The page's controls.
inline const QString kGroup = QStringLiteral("分组框_标题库处理");
inline const QString kLibraryBox = QStringLiteral("编辑框_标题裂变_标题库");
inline const QString kPrefixRadio = QStringLiteral("单选框_加前缀");
inline const QString kSuffixRadio = QStringLiteral("单选框_加后缀");
inline const QString kNumberRadio = QStringLiteral("单选框_加序号");
inline const QString kKeywordBox = QStringLiteral("编辑框_标题库_关键词");
inline const QString kCountBox = QStringLiteral("编辑框_数字序号");
inline const QString kSeparatorBox = QStringLiteral("编辑框_标题库标点");
inline const QString kFissionButton = QStringLiteral("按钮_批量裂变标题库");
inline const QString kRestoreButton = QStringLiteral("按钮_恢复原标题库");
inline const QString kTopicsCheck = QStringLiteral("选择框_删除话题1");
inline const QString kMentionsCheck = QStringLiteral("选择框_删除at1");
inline const QString kNumberingCheck = QStringLiteral("选择框_删除序号");
inline const QString kListedCheck = QStringLiteral("选择框_删除指定文本1");
inline const QString kListedBox = QStringLiteral("编辑框_删除文本1");
inline const QString kCleanButton = QStringLiteral("按钮_开始删除");
inline const QString kResultBox = QStringLiteral("编辑框_删除文本2");
inline const QString kVideoFolderBox = QStringLiteral("编辑框_待改名素材目录");
inline const QString kVideoFolderButton = QStringLiteral("按钮_浏览待改名目录");
inline const QString kRenameButton = QStringLiteral("按钮_使用标题库改名");
inline const QString kRenamePreviewButton = QStringLiteral("按钮_预览标题库改名");  // 预览 beside it
}  // namespace titles

enum class FissionMode { Prefix, Suffix, Number };

// Every title times every addition: keyword + separator + title, title + separator + keyword, or
// title + separator + 1..count. The titles themselves are not kept.
QStringList fissionLines(const QStringList& titles, FissionMode mode, const QStringList& keywords, int count,
                         const QString& separator);

struct CleanOptions {
    bool mentions = false;   // "@name"
    bool topics = false;     // "#tag"
    bool numbering = false;  // (1), （2）, leading "3.", _4 / -5, runs of 8+ letters and digits
    bool listed = false;
    QString listedTexts;  // one text per line, removed wherever it stands (exact case)
};
// The library text with mentions, topics, numbering and the listed texts removed, in that order.
QString cleanTitles(const QString& library, const CleanOptions& options);

// A title as a video file name: characters file names cannot hold become full-width look-alikes or go.
QString titleFileName(const QString& title);

// The library text of the last fission of this program run (empty before the first); it outlives the
// window. forgetTitleBackup() is for tests.
QString titleBackup();
void forgetTitleBackup();

void fissionJob(JobContext& ctx);
void restoreTitlesJob(JobContext& ctx);
void cleanTitlesJob(JobContext& ctx);
void renameFromTitlesJob(JobContext& ctx);
// Its plan carried out as the job does, ending on the job's summary line (seen: a run from the preview).
void carryRenameFromTitles(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen = nullptr);
// The renames renameFromTitlesJob takes, planned without touching a file (its dry run).
journal::Planned planRenameFromTitles(JobContext& ctx);
