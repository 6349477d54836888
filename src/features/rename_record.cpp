#include "features/rename_record.h"

#include <QDir>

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
