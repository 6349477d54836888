#pragma once

#include <QString>
#include <QStringList>
#include <mutex>

class Form;
class GlobalHotkeys;
class JobRegistry;
class QRandomGenerator;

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
// went well.
bool handleUsedVideo(const QString& video, UsedMode mode, const QString& destination, QString* failure = nullptr);

// Releases the copy hotkeys this form's buttons hold, grabs Alt+F1, Alt+F2, Alt+F3 again, keeps each
// id in its button's tag ("0" when it failed) and shows one line per key in the status label.
void registerCopyHotkeys(Form& form, GlobalHotkeys& keys);
// The button whose hotkey has this id; empty for an id none holds.
QString hotkeyButton(const Form& form, int id);

// The three quick-copy actions of the efficiency page; they run in the click handler.
void registerQuickCopyTools(JobRegistry& registry);
