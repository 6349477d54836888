#include "features/rename_record.h"

#include <QDir>
#include <QSaveFile>

QString RenameRecord::pathIn(const QString& folder) {
    return QDir::cleanPath(folder + QLatin1Char('/') + fileName());
}

QList<RenameRecord::Entry> RenameRecord::load(const QString& path) {
    JsonTable table;
    QList<Entry> entries;
    if (!table.loadFile(path)) return entries;
    for (const QString& key : table.keys()) entries.append({key, table.getText(key)});
    return entries;
}

bool RenameRecord::writable() const {
    // Saving goes through QSaveFile: a folder in the record's place or a read-only folder refuse the open.
    QSaveFile probe(path_);
    if (!probe.open(QIODevice::WriteOnly)) return false;
    probe.cancelWriting();
    probe.commit();
    return true;
}
