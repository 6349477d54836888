#include "journal/writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <algorithm>

#include "journal/store.h"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace journal {

using namespace store;

namespace {
// Room set aside per step for its notes: the trash location (about as long as the path) and a failure.
constexpr qint64 kNoteRoomPerStep = 96;
}  // namespace

Writer::Writer() = default;
Writer::~Writer() {
    close();
}

bool Writer::open(const QString& folder, const QString& job, const QStringList& roots, const QJsonObject& settings,
                  QString* problem) {
    const auto fail = [&](const QString& why) {
        *problem = why;
        return false;
    };
    if (folder.isEmpty()) return fail(QStringLiteral("没有数据目录"));
    if (!QDir().mkpath(folder)) return fail(QStringLiteral("无法创建目录：") + native(folder));
    auto file = std::make_unique<QFile>();
    QString id;
    for (int attempt = 0; attempt < 50; ++attempt) {
        id = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        file->setFileName(folder + u'/' + id + kSuffix);
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) break;
        if (!QFileInfo::exists(file->fileName())) return fail(QStringLiteral("无法写入：") + native(file->fileName()));
        QThread::msleep(2);
    }
    if (!file->isOpen()) return fail(QStringLiteral("无法写入：") + native(folder));
    path_ = file->fileName();
    QString why;
    if (lockRange(file->handle(), kRunLock, &why) != Lock::Taken) {
        file->close();
        file->remove();
        return fail(QStringLiteral("无法锁定：") + native(path_) + QStringLiteral("（") + why + QStringLiteral("）"));
    }
    QJsonArray folders;
    roots_.clear();
    for (const QString& r : roots) {
        folders.append(QDir::cleanPath(r));
        roots_ << QDir::cleanPath(r);
    }
    const QJsonObject header{{QLatin1String("journal"), 1},
                             {QLatin1String("id"), id},
                             {QLatin1String("job"), job},
                             {QLatin1String("started"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                             {QLatin1String("folders"), folders},
                             {QLatin1String("settings"), settings}};
    file_ = std::move(file);
    // Synced with the first batch of steps: nothing happens before that.
    if (!writeLine(QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n', false)) {
        file_->close();
        file_->remove();
        file_.reset();
        return fail(QStringLiteral("无法写入：") + native(path_));
    }
    return true;
}

bool Writer::writeLine(const QByteArray& bytes, bool sync) {
#ifdef Q_OS_WIN
    if (file_->write(bytes) != bytes.size() || !file_->flush()) return false;
    return !sync || ::_commit(file_->handle()) == 0;
#else
    // Straight to the descriptor: QFile would keep what a full disk refused and write it later,
    // wherever the file then ends.
    return appendAt(file_->handle(), bytes, sync);
#endif
}

bool Writer::append(const QList<Step>& steps) {
    if (!file_) return false;
    QByteArray bytes;
    for (const Step& s : steps) appendStepLine(bytes, s);
    qint64 room = 0;
    for (const Step& s : steps) room += kNoteRoomPerStep + 2 * s.path.size();
#ifdef Q_OS_LINUX
    // The disk space for these steps and for the notes that may follow them, taken now: a run that
    // fills the disk can then still say that a step did not happen. A disk that cannot set space
    // aside this way is written as it comes.
    const off_t end = ::lseek(file_->handle(), 0, SEEK_END);
    if (end >= 0 && ::fallocate(file_->handle(), FALLOC_FL_KEEP_SIZE, end, bytes.size() + noteRoom_ + room) == 0)
        reserved_ = true;
    else if (end < 0 || (errno != EOPNOTSUPP && errno != ENOSYS))
        return false;
#endif
    if (!writeLine(bytes, true)) return false;
    noteRoom_ += room;
    written_ += int(steps.size());
    return true;
}

// Notes help undo but are not needed for it (it asks the file system), so they are not synced one by one.
bool Writer::note(const QByteArray& line) {
    if (!file_) return false;
    if (!writeLine(line, false)) return false;
    noteRoom_ = std::max<qint64>(0, noteRoom_ - line.size());
    return true;
}

bool Writer::markFailed(int index) {
    return note(noteLine("failed", index));
}

bool Writer::noteLocation(int index, const QString& location, const QString& identity) {
    // The identity is a third member, which earlier builds read past.
    QJsonArray a{index, location};
    if (!identity.isEmpty()) a.append(identity);
    return note(QJsonDocument(QJsonObject{{QLatin1String("at"), a}}).toJson(QJsonDocument::Compact) + '\n');
}

void Writer::close() {
    if (file_) {
#ifdef Q_OS_LINUX
        // Gives back the room set aside beyond the end (a shrinking truncate frees every block past it).
        const off_t end = ::lseek(file_->handle(), 0, SEEK_END);
        if (reserved_ && end >= 0 && ::ftruncate(file_->handle(), end + 1) == 0) {
            [[maybe_unused]] const int back = ::ftruncate(file_->handle(), end);
        }
#endif
        file_->close();  // the run's lock goes with the descriptor
        if (written_ == 0) file_->remove();
        file_.reset();
    }
    reserved_ = false;
    noteRoom_ = 0;
}

}  // namespace journal
