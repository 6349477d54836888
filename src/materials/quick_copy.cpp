#include "materials/quick_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <array>

#include "files/files.h"
#include "files/material.h"
#include "journal/journal.h"
#include "journal/prune.h"
#include "journal/writer.h"
#include "platform/hotkeys.h"
#include "shell/form.h"
#include "shell/job.h"

using namespace quickcopy;

namespace {
// Alt+F1, Alt+F2, Alt+F3 in this order.
const std::array<QString, 3> kHotkeyButtons = {kCopyVideoButton, kCopyCoverButton, kUsedButton};
const QString kNoFolderName = QStringLiteral("已发布");
// More same-named videos than any archive folder holds; the search for a free number stops there.
constexpr int kMaxNumber = 100000;

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// path without its extension (the part from the last dot of the file name on).
QString withoutExtension(const QString& path) {
    return path.left(path.size() - files::extension(path).size());
}

// The folder as the file system has it (links resolved) when it exists.
QString realFolder(const QString& folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

bool isSameOrInside(const QString& folder, const QString& outer) {
    return folder == outer || folder.startsWith(outer.endsWith(u'/') ? outer : outer + u'/');
}

// One handling of a used video as a run of the operation journal, opened at its first step. Without a
// job (direct calls) or a data root nothing is journalled.
class UsedJournal {
   public:
    explicit UsedJournal(JobContext* ctx) : ctx_(ctx) {}
    // Writes the step before it is taken; false (why says so) when it must not be taken.
    bool before(journal::Kind kind, const QString& path, const QString& other, const QStringList& roots,
                QString* why) {
        const QString folder = ctx_ ? journal::journalFolder(ctx_->app) : QString();
        if (folder.isEmpty()) return true;
        if (!opened_) {
            journal::pruneOld(ctx_->app, &ctx_->log);
            QString problem;
            if (!writer_.open(folder, QStringLiteral("used-material"), roots, {}, &problem)) {
                *why = QStringLiteral("操作记录无法写入，素材未动：") + problem;
                return false;
            }
            opened_ = true;
        }
        index_ = writer_.written();
        if (!writer_.append({{kind, path, other}})) {
            *why = QStringLiteral("操作记录无法写入，素材未动");
            return false;
        }
        return true;
    }
    void failed() {
        if (opened_) writer_.markFailed(index_);
    }
    void location(const QString& where) {
        if (opened_) writer_.noteLocation(index_, where, journal::identityOf(where));
    }

   private:
    JobContext* ctx_;
    journal::Writer writer_;
    bool opened_ = false;
    int index_ = 0;
};

// Moves the video and its image into the archive; empty when done, else why nothing was moved.
QString moveUsed(const QString& video, const QString& destination, UsedJournal& journal) {
    const QString typed = destination.trimmed();
    if (typed.isEmpty()) return QStringLiteral("未移动：请先设置移动到的目录");
    if (!QDir::isAbsolutePath(typed)) return QStringLiteral("未移动：移动到的目录必须是完整路径：") + typed;
    const QString videoFolder = realFolder(QFileInfo(video).absolutePath());
    const QString dest = realFolder(typed);
    // Moving into the video's own folder (or below it) would only nest folders inside the material.
    if (isSameOrInside(dest, videoFolder)) return QStringLiteral("未移动：移动到的目录是视频所在的目录或它的子目录");
    QString name = QFileInfo(videoFolder).fileName();
    if (name.isEmpty()) name = kNoFolderName;
    const QString targetFolder = dest + u'/' + name;
    // The destination is the folder above the material: the video would only be renamed in place.
    if (realFolder(targetFolder) == videoFolder)
        return QStringLiteral("未移动：移动到的目录是视频所在目录的上一级目录");
    if (!QDir().mkpath(targetFolder)) return QStringLiteral("未移动：无法创建目录：") + shown(targetFolder);

    const QString base = files::fileName(video);
    const QString ext = files::extension(video);
    const QString failed = QStringLiteral("移动失败，素材未移动：") + shown(video);
    QString suffix;
    bool moved = false;
    for (int n = 0; n < kMaxNumber && !moved; ++n) {
        suffix = n == 0 ? QString() : QStringLiteral("（") + QString::number(n) + QStringLiteral("）");
        const QString target = targetFolder + u'/' + base + suffix + ext;
        if (QFileInfo::exists(target)) continue;
        const QStringList roots{QFileInfo(video).absolutePath(), targetFolder};
        QString why;
        if (!journal.before(journal::Kind::Move, video, target, roots, &why)) return why;
        // The move never overwrites: a name taken meanwhile just means the next number.
        moved = files::plainMove(video, target);
        if (!moved) journal.failed();
        // Any other failure (a full or read-only disk) would only repeat, a whole copy each time.
        if (!moved && (!QFileInfo::exists(video) || !QFileInfo::exists(target))) return failed;
    }
    if (!moved) return failed;
    const QString companion = withoutExtension(video) + QStringLiteral(".jpg");
    const QString companionTarget = targetFolder + u'/' + base + suffix + QStringLiteral(".jpg");
    QString why;
    if (QFileInfo::exists(companion) &&
        journal.before(journal::Kind::Move, companion, companionTarget,
                       {QFileInfo(video).absolutePath(), targetFolder}, &why) &&
        !files::plainMove(companion, companionTarget))
        journal.failed();
    return {};
}
}  // namespace

void copyVideoJob(JobContext& ctx) {
    QString why;
    const QString folder = files::folderFromTyped(ctx.form.text(kFolderBox), QStringLiteral("素材目录"), &why);
    if (!why.isEmpty()) {
        ctx.form.setText(kStatus, why);
        return;
    }
    const QString video = pendingVideos().take(folder, ctx.form.checked(kRandomRadio), *QRandomGenerator::global());
    if (video.isEmpty()) {
        ctx.form.setText(kStatus, QStringLiteral("找不到mp4素材"));
        return;
    }
    ctx.form.setTag(kStatus, video);
    ctx.copyText(shown(video));
    ctx.form.setText(kStatus, QStringLiteral("复制视频路径：") + shown(video));
}

void copyCoverJob(JobContext& ctx) {
    const QString video = ctx.form.tag(kStatus);
    if (!video.isEmpty())
        for (const QString& cover : coverCandidates(video))
            if (QFileInfo(cover).isFile()) {
                ctx.copyText(shown(cover));
                ctx.form.setText(kStatus, QStringLiteral("复制图片路径：") + shown(cover));
                return;
            }
    ctx.form.setText(kStatus, QStringLiteral("视频没有对应的封面"));
}

void usedMaterialJob(JobContext& ctx) {
    const QString video = ctx.form.tag(kStatus);
    const QString destination = ctx.form.text(kUsedFolderBox);
    UsedMode mode = UsedMode::Delete;
    QString caption = QStringLiteral("彻底删除素材：") + shown(video);
    if (ctx.form.checked(kRecycleRadio)) {
        mode = UsedMode::Recycle;
        caption = QStringLiteral("删除素材到回收站：") + shown(video);
    } else if (ctx.form.checked(kMoveRadio)) {
        mode = UsedMode::Move;
        caption = QStringLiteral("移动素材：") + shown(video) + QStringLiteral("\n移动到：") + destination;
    }
    ctx.form.setText(kStatus, caption);
    QString failure;
    if (!handleUsedVideo(video, mode, destination, &failure, &ctx) && !failure.isEmpty())
        ctx.form.setText(kStatus, caption + u'\n' + failure);
}

QString PendingVideos::take(const QString& folder, bool random, QRandomGenerator& rng) {
    std::lock_guard lock(mutex_);
    bool filled = false;
    for (;;) {
        if (list_.isEmpty()) {
            // One new round per call at most: a folder whose files all vanish gives up.
            if (filled || folder.isEmpty()) return {};
            list_ = files::listFiles(folder, QStringLiteral("*.mp4"), false);
            filled = true;
            if (list_.isEmpty()) return {};
        }
        qsizetype i = 0;
        if (random) {
            i = rng.bounded(int(list_.size()));
        } else {
            files::naturalSort(list_);
        }
        const QString video = list_.takeAt(i);
        if (QFileInfo(video).isFile()) return video;
    }
}

void PendingVideos::clear() {
    std::lock_guard lock(mutex_);
    list_.clear();
}

PendingVideos& pendingVideos() {
    static PendingVideos list;
    return list;
}

QStringList coverCandidates(const QString& video) {
    const QString stem = withoutExtension(video);
    return {stem + QStringLiteral(".jpg"), stem + QStringLiteral(".png"), stem + QStringLiteral(".jpeg"),
            stem + QStringLiteral("-封面.jpg")};
}

bool handleUsedVideo(const QString& video, UsedMode mode, const QString& destination, QString* failure,
                     JobContext* ctx) {
    const auto say = [failure](const QString& why) {
        if (failure) *failure = why;
    };
    say({});
    // No video handed out yet, or handled already: nothing to act on.
    if (video.isEmpty() || !QFileInfo(video).isFile()) return !video.isEmpty();
    const QString companion = withoutExtension(video) + QStringLiteral(".jpg");
    const QStringList roots{QFileInfo(video).absolutePath()};
    UsedJournal journal(ctx);
    QString reason, location;
    // Each file goes to the trash with its place there noted, so undo finds it.
    const auto recycle = [&](const QString& path) {
        if (!journal.before(journal::Kind::Trash, path, {}, roots, &reason)) return false;
        if (!files::recycle(path, &reason, &location)) {
            journal.failed();
            return false;
        }
        journal.location(location);
        return true;
    };
    // A delete for good is journalled too; it cannot come back.
    const auto remove = [&](const QString& path) {
        if (!journal.before(journal::Kind::Delete, path, {}, roots, &reason)) return false;
        if (QFile::remove(path)) return true;
        journal.failed();
        return false;
    };
    switch (mode) {
        case UsedMode::Recycle:
            if (!recycle(video)) {
                say(QStringLiteral("未放入回收站，素材未删除：") + reason);
                return false;
            }
            if (QFileInfo::exists(companion) && !recycle(companion))
                say(QStringLiteral("图片未放入回收站（") + reason + QStringLiteral("）：") + shown(companion));
            break;
        case UsedMode::Delete:
            if (!remove(video)) say(reason.isEmpty() ? QStringLiteral("删除失败：") + shown(video) : reason);
            if (QFileInfo::exists(companion)) remove(companion);
            break;
        case UsedMode::Move:
            say(moveUsed(video, destination, journal));
            break;
    }
    return !QFileInfo::exists(video);
}

void registerCopyHotkeys(Form& form, platform::GlobalHotkeys& keys) {
    for (const QString& button : kHotkeyButtons) {
        const int id = form.tag(button).toInt();
        if (id > 0) keys.unregister(id);
    }
    QString caption;
    for (int i = 0; i < int(kHotkeyButtons.size()); ++i) {
        const int id = keys.registerAltF(i + 1);
        form.setTag(kHotkeyButtons[i], QString::number(id));
        caption += QStringLiteral("注册快捷键Alt + F") + QString::number(i + 1) +
                   (id > 0 ? QStringLiteral(" 成功\n") : QStringLiteral(" 失败\n"));
    }
    form.setText(kStatus, caption + QStringLiteral("如果注册快捷键失败，可以点击上面按钮选择视频"));
}

QString hotkeyButton(const Form& form, int id) {
    if (id <= 0) return {};
    for (const QString& button : kHotkeyButtons)
        if (form.tag(button) == QString::number(id)) return button;
    return {};
}
