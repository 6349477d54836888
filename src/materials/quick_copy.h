#pragma once

#include <QString>
#include <QStringList>
#include <mutex>

class Form;
namespace platform {
class GlobalHotkeys;
}
class QRandomGenerator;
struct JobContext;

// Page "效率工具" of the quick tools window: hands out the videos of a folder one by one (by button or
// system-wide key), their covers, and disposes of the ones used.
namespace quickcopy {
// The page's controls.
inline const QString kGroup = QStringLiteral("分组框_快速复制");
inline const QString kFolderBox = QStringLiteral("编辑框_待选取视频素材目录");
inline const QString kBrowseButton = QStringLiteral("按钮_浏览待选取视频素材目录");
inline const QString kInOrderRadio = QStringLiteral("单选框_顺序选择视频");
inline const QString kRandomRadio = QStringLiteral("单选框_随机选择视频");
inline const QString kCopyVideoButton = QStringLiteral("按钮_复制视频路径");
inline const QString kCopyVideoKeyBox = QStringLiteral("编辑框_复制视频路径");
inline const QString kCopyCoverButton = QStringLiteral("按钮_复制图片路径");
inline const QString kCopyCoverKeyBox = QStringLiteral("编辑框_复制图片路径");
inline const QString kUsedButton = QStringLiteral("按钮_处理已用素材");
inline const QString kUsedKeyBox = QStringLiteral("编辑框_处理已用素材");
inline const QString kDeleteRadio = QStringLiteral("单选框_删除");
inline const QString kRecycleRadio = QStringLiteral("单选框_删除到回收站");
inline const QString kMoveRadio = QStringLiteral("单选框_移动");
inline const QString kUsedFolderBox = QStringLiteral("编辑框_使用过视频目录");
inline const QString kUsedFolderButton = QStringLiteral("按钮9");
inline const QString kRegisterHotkeysButton = QStringLiteral("按钮_注册快捷键");
// Its caption shows the outcome of every action; its tag holds the video last handed out.
inline const QString kStatus = QStringLiteral("标签_选择视频");
inline const QString kNote = QStringLiteral("标签_组件下载进度5");
}  // namespace quickcopy

// The videos of the quick-copy folder not yet handed out in this round. One list for the process:
// it outlives the quick tools window, so closing and reopening it does not start a new round.
class PendingVideos {
   public:
    // Takes the next video off the list: the first in natural order, or one drawn uniformly at random.
    // An empty list is filled from the folder's *.mp4 files first (without subfolders), so each video
    // comes once per round; a file that has gone since is dropped. Empty when the folder has none.
    QString take(const QString& folder, bool random, QRandomGenerator& rng);
    void clear();

   private:
    std::mutex mutex_;
    QStringList list_;
};
PendingVideos& pendingVideos();

// The cover images tried for a video, in this order: its extension replaced by .jpg, .png, .jpeg and
// -封面.jpg.
QStringList coverCandidates(const QString& video);

enum class UsedMode { Delete, Recycle, Move };
// Disposes of a published video and its companion image (same name, .jpg): deleted for good, sent to
// the trash, or moved into destination/<name of the video's folder> ("已发布" for a folder without a
// name) as name.mp4, or name（n）.mp4 with the first free n, the image following with the same n.
// A destination that is empty, not a full path, equal to the video's folder, inside it, or its parent
// (the subfolder would be the video's own folder) moves nothing. A trash that cannot be made takes
// nothing. A video that is not there is left alone. True when the video is no longer at its path.
// failure (when given) says what was left undone, in a line for the status caption; empty when all
// went well. With ctx, each step goes into a run's operation journal before it is taken (a journal
// that cannot be written leaves the video where it is), so undo can bring the video back.
bool handleUsedVideo(const QString& video, UsedMode mode, const QString& destination, QString* failure = nullptr,
                     JobContext* ctx = nullptr);

// Releases the copy hotkeys this form's buttons hold, grabs Alt+F1, Alt+F2, Alt+F3 again, keeps each
// id in its button's tag ("0" when it failed) and shows one line per key in the status label.
void registerCopyHotkeys(Form& form, platform::GlobalHotkeys& keys);
// The button whose hotkey has this id; empty for an id none holds.
QString hotkeyButton(const Form& form, int id);

// The three actions of the page; they run in the click handler.
void copyVideoJob(JobContext& ctx);
void copyCoverJob(JobContext& ctx);
void usedMaterialJob(JobContext& ctx);
