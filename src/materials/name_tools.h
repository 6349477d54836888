#pragma once

#include <QString>
#include <QStringList>

#include "journal/plan.h"

struct JobContext;

// Page "文件改名" of the quick tools window: four tools that tidy the names of one material folder.
namespace nametools {
// The page's controls.
inline const QString kFolderBox = QStringLiteral("编辑框_待处理素材1");
inline const QString kBrowseButton = QStringLiteral("按钮_浏览素材目录1");
inline const QString kLeadingGroup = QStringLiteral("分组框_处理序号1");
inline const QString kLeadingSeparatorBox = QStringLiteral("编辑框_分隔符1");
inline const QString kLeadingButton = QStringLiteral("按钮_开始处理序号1");
inline const QString kTrailingGroup = QStringLiteral("分组框_处理序号2");
inline const QString kTrailingSeparatorBox = QStringLiteral("编辑框_分隔符2");
inline const QString kTrailingButton = QStringLiteral("按钮_开始处理序号2");
inline const QString kDuplicatesGroup = QStringLiteral("分组框_处理序号3");
inline const QString kDuplicatesButton = QStringLiteral("按钮_开始处理序号3");
inline const QString kSymbolsGroup = QStringLiteral("分组框_处理序号4");
inline const QString kSymbolsButton = QStringLiteral("按钮_开始处理序号4");
// Each tool's 预览 beside its start button.
inline const QString kLeadingPreviewButton = QStringLiteral("按钮_预览处理序号1");
inline const QString kTrailingPreviewButton = QStringLiteral("按钮_预览处理序号2");
inline const QString kDuplicatesPreviewButton = QStringLiteral("按钮_预览处理序号3");
inline const QString kSymbolsPreviewButton = QStringLiteral("按钮_预览处理序号4");
}  // namespace nametools

// The name without its leading whole number (digits, blanks around allowed, greater than 0) and the
// separator behind it: "103.汽车评测.mp4" -> "汽车评测.mp4". Empty when the name does not start that way,
// or when the result would be empty, lose its extension or start with a dot.
QString stripLeadingNumber(const QString& name, const QString& separator);
// The name without the separator and the whole number standing just before its last ".mp4" (exact
// case): "汽车评测_369.mp4" -> "汽车评测.mp4". Empty when there is none, or nothing would be left.
QString stripTrailingNumber(const QString& name, const QString& separator);

// The files among paths (in the order given) that count as near-duplicates: a file moves when another
// file with the same extension has a base name that is a proper beginning of its own (exact case);
// files with different extensions never count. For one extension and base name, a later path stands
// for the earlier ones. An empty base name (a file named ".mp4") begins no other.
// Sorts the keys once: O(n log n). The result keeps the order of paths.
QStringList nearDuplicates(const QStringList& paths);
// The same answer by comparing every pair of keys; kept as the reference for tests and benchmarks.
QStringList nearDuplicatesByPairs(const QStringList& paths);

// Each job's steps, planned without touching a file (the job carries them out under its journal).
journal::Planned planStripLeading(JobContext& ctx);
journal::Planned planStripTrailing(JobContext& ctx);
journal::Planned planNearDuplicates(JobContext& ctx);
journal::Planned planCleanSymbols(JobContext& ctx);
// Each plan carried out as its job does, ending on the job's summary line (seen: a run started from the
// preview).
void carryStripLeading(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen = nullptr);
void carryStripTrailing(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen = nullptr);
void carryNearDuplicates(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen = nullptr);
void carryCleanSymbols(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen = nullptr);

void stripLeadingJob(JobContext& ctx);
void stripTrailingJob(JobContext& ctx);
void nearDuplicatesJob(JobContext& ctx);
void cleanSymbolsJob(JobContext& ctx);
