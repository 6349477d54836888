/*
 * Keeps encoded prints in a hash table by path and stores them as one file: a marker, a count, the
 * entries, and a SHA-256 digest of everything before it. load replaces the table and resets the
 * changed flag; put and keepOnly set the flag, which tells the caller whether save is worthwhile.
 * Both directions must use the same field order and stream version.
 */
#include "similar/print_cache.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

namespace similar {
namespace {
const QByteArray kMagic = QByteArrayLiteral("ZELVOR-SIMILAR-PRINTS 2\n");
constexpr int kDigestBytes = 32;
constexpr int kMaxPathBytes = 16 * 1024;
constexpr int kMaxPrintBytes = 4096;
constexpr int kMaxProblemBytes = 4096;
}  // namespace

QString PrintCache::pathFor(const QString& dataRoot) {
    return dataRoot + QStringLiteral("/data/相似素材/指纹缓存.bin");
}

bool PrintCache::load(const QString& path, QString* problem) {
    entries_.clear();
    changed_ = false;
    QFile file(path);
    if (!file.exists()) return true;
    auto fail = [&](const QString& why) {
        entries_.clear();
        // The flag is set although the table is now empty, so a caller that checks changed() saves
        // over the rejected file.
        changed_ = true;  // the damaged file is written anew
        if (problem) *problem = why;
        return false;
    };
    if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
    if (file.size() > kMaxFileBytes) return fail(QStringLiteral("文件超过512MB"));
    const QByteArray all = file.readAll();
    if (all.size() < kMagic.size() + kDigestBytes || !all.startsWith(kMagic))
        return fail(QStringLiteral("不是指纹缓存"));
    const QByteArray body = all.left(all.size() - kDigestBytes);
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha256) != all.right(kDigestBytes))
        return fail(QStringLiteral("校验不符"));
    QDataStream in(body.mid(kMagic.size()));
    in.setVersion(QDataStream::Qt_6_0);
    quint32 count = 0;
    in >> count;
    // Checked before the reserve, so that a huge count in the file does not turn into a huge
    // allocation.
    if (count > quint32(kMaxEntries)) return fail(QStringLiteral("条目过多"));
    entries_.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        QByteArray name, print, why;
        CacheEntry e;
        in >> name;
        if (in.status() != QDataStream::Ok || name.size() > kMaxPathBytes) return fail(QStringLiteral("条目不完整"));
        in >> e.size >> e.modified >> e.kind >> print >> why;
        if (in.status() != QDataStream::Ok || print.size() > kMaxPrintBytes || why.size() > kMaxProblemBytes ||
            (e.kind != 1 && e.kind != 2))
            return fail(QStringLiteral("条目不完整"));
        e.print = print;
        e.problem = QString::fromUtf8(why);
        entries_.insert(QString::fromUtf8(name), std::move(e));
    }
    if (!in.atEnd()) return fail(QStringLiteral("多余的数据"));
    return true;
}

bool PrintCache::save(const QString& path, QString* problem) const {
    QByteArray body;
    {
        // The stream writes through a buffer on body, so it ends with this block, before the
        // marker is put in front.
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << quint32(entries_.size());
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
            const CacheEntry& e = it.value();
            out << it.key().toUtf8() << e.size << e.modified << e.kind << e.print << e.problem.toUtf8();
        }
    }
    // Done before hashing: load computes the digest over the marker as well.
    body.prepend(kMagic);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The target is replaced at commit, so a failure before that leaves the previous cache file as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() ||
        file.write(QCryptographicHash::hash(body, QCryptographicHash::Sha256)) != kDigestBytes || !file.commit()) {
        if (problem) *problem = file.errorString();
        return false;
    }
    return true;
}

const CacheEntry* PrintCache::find(const QString& path, qint64 size, qint64 modified) const {
    const auto it = entries_.constFind(path);
    // Size and time must both match exactly. The pointer leads into the table, so use it before
    // the next put, keepOnly or load.
    if (it == entries_.cend() || it->size != size || it->modified != modified) return nullptr;
    return &it.value();
}

void PrintCache::put(const QString& path, CacheEntry entry) {
    // A full table still updates paths it holds but takes no new ones, which keeps the count
    // within what load accepts.
    if (entries_.size() >= kMaxEntries && !entries_.contains(path)) return;
    entries_.insert(path, std::move(entry));
    changed_ = true;
}

void PrintCache::keepOnly(const QString& folder, const QSet<QString>& seen) {
    // The closing slash keeps a neighbour out: for /a/b the entry /a/bc/x.jpg is not inside.
    const QString inside = folder.endsWith(u'/') ? folder : folder + u'/';
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it.key().startsWith(inside) && !seen.contains(it.key())) {
            it = entries_.erase(it);
            changed_ = true;
        } else
            ++it;
    }
}

}  // namespace similar
