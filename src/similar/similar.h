#pragma once

#include <QString>
#include <QStringList>

#include "journal/plan.h"
#include "shell/form.h"
#include "similar/clip.h"
#include "similar/grouping.h"

struct JobContext;

// Page "相似素材" of the quick tools window: pictures and clips that show the same thing under other
// names, grouped; every file of a group but the one kept can be moved into "重复文件".
namespace similar {
inline const QString kGroup = QStringLiteral("分组框_相似素材");
inline const QString kFolderBox = QStringLiteral("编辑框_相似素材目录");
inline const QString kBrowseButton = QStringLiteral("按钮_浏览相似素材目录");
inline const QString kPicturesRadio = QStringLiteral("单选框_相似素材_图片");
inline const QString kClipsRadio = QStringLiteral("单选框_相似素材_视频");
inline const QString kBothRadio = QStringLiteral("单选框_相似素材_全部");
inline const QString kStrictRadio = QStringLiteral("单选框_相似度_严格");
inline const QString kCloseRadio = QStringLiteral("单选框_相似度_较严");
inline const QString kMiddleRadio = QStringLiteral("单选框_相似度_适中");
inline const QString kWideRadio = QStringLiteral("单选框_相似度_较宽");
inline const QString kLooseRadio = QStringLiteral("单选框_相似度_宽松");
inline const QString kFindButton = QStringLiteral("按钮_相似素材查找");
inline const QString kMoveButton = QStringLiteral("按钮_移动重复项");
inline const QString kPreviewButton = QStringLiteral("按钮_相似素材预览");  // 预览 beside the move
inline const QString kStatusLabel = QStringLiteral("标签_相似素材进度");
inline const QString kProgressBar = QStringLiteral("进度条_相似素材");  // reading the files' prints
inline const QString kList = QStringLiteral("超级列表框_相似素材");

// The list's columns. A person marks the file to keep in 保留 ("保留"; any other text moves it).
enum Column { GroupColumn, FileColumn, KeepColumn, SimilarityColumn, SizeColumn, DurationColumn, BytesColumn };
inline const QString kKeep = QStringLiteral("保留");
inline const QString kMove = QStringLiteral("移动");
inline const QString kDuplicateFolder = QStringLiteral("重复文件");

// The similarity steps from 严格 to 宽松 and the largest distances they accept.
constexpr int kLevels = 5;
constexpr int kDefaultLevel = 2;
QString levelName(int level);
Limits pictureLimits(int level);
int clipThreshold(int level);

// The page's controls as the window's table holds them (the tool declares them; tests build Forms of them).
ControlTable pageControls();

// One file of the result.
struct Found {
    QString path;
    bool clip = false;
    QSize size;
    double duration = -1;
    qint64 bytes = 0;
    int similarity = 100;  // percent of the print shared with the file kept
    bool keep = false;
};
// Groups of alike files, the one to keep first marked: the largest picture, then the longest, then the
// largest file (then the first in natural order).
using Groups = QList<QList<Found>>;

// What the search found in folder (kind: 0 pictures, 1 clips, 2 both), with progress and lines in ctx.
// reader reads the frames of clips. Fingerprints come from and go to the cache of the data root.
Groups search(JobContext& ctx, const QString& folder, int kind, int level, const FrameReader& reader);

// The rows the list shows for the groups (paths relative to folder, native separators).
QList<QStringList> rowsOf(const Groups& groups, const QString& folder);

// The moves that would set every file but the kept ones of each group of the list aside into
// folder/重复文件 (keeping the subfolders they lie in), planned against what is on disk, never over a
// file. A group with nothing kept, or whose kept file is gone, is left as it is with a line.
journal::Planned planMove(JobContext& ctx);
// Those moves carried out as moveJob does, ending on its line (seen: a run started from the preview).
void carryMove(JobContext& ctx, const journal::Planned& planned, const journal::Sighting* seen = nullptr);

void findJob(JobContext& ctx);
void moveJob(JobContext& ctx);
// The result lines zelvor-cli prints: one per file, the list's cells tab-separated.
QStringList resultLines(const Form& form);

// The frame reader the jobs use; tests put a reader of their own in its place.
void setFrameReader(FrameReader reader);
}  // namespace similar
