#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The fingerprints of files already read, kept under the data root between searches: keyed by path,
// size and modification time, so a second search over the same folder reads only what changed.
namespace similar {

struct CacheEntry {
    qint64 size = -1;
    qint64 modified = 0;  // ms since the epoch
    quint8 kind = 0;      // 1 picture, 2 clip
    QByteArray print;     // the encoded print; empty when the file could not be read
    QString problem;      // why it could not
};

class PrintCache {
   public:
    // The cache file of this data root (data/相似素材/指纹缓存.bin).
    static QString pathFor(const QString& dataRoot);

    // Reads the file. A file that is not there is an empty cache; one that is damaged (cut short, a
    // wrong checksum, beyond the bounds) is dropped: false, and problem says why.
    bool load(const QString& path, QString* problem);
    // Writes atomically (QSaveFile); false with problem when it could not.
    bool save(const QString& path, QString* problem) const;

    // The entry for the file as it is now; null when it is not cached or has changed since.
    const CacheEntry* find(const QString& path, qint64 size, qint64 modified) const;
    void put(const QString& path, CacheEntry entry);
    // Drops entries under folder that are not in seen (files gone or no longer searched).
    void keepOnly(const QString& folder, const QSet<QString>& seen);
    int size() const { return int(entries_.size()); }
    // True when put or keepOnly changed something since the load.
    bool changed() const { return changed_; }

    static constexpr int kMaxEntries = 1'000'000;
    static constexpr qint64 kMaxFileBytes = 512ll * 1024 * 1024;

   private:
    QHash<QString, CacheEntry> entries_;
    bool changed_ = false;
};

}  // namespace similar
