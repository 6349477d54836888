#pragma once

#include <QString>
#include <QStringList>

#include "services/json.h"

// The way back of a rename run: old full path -> target full path, in rename order, kept in the
// material folder as 改名记录.json.
class RenameRecord {
public:
    static QString fileName() { return QStringLiteral("改名记录.json"); }
    static QString pathIn(const QString& folder);

    explicit RenameRecord(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }

    void add(const QString& oldPath, const QString& newPath) { table_.setText(oldPath, newPath); }
    // Atomic: the file on disk is always a whole record, old or new.
    bool save() const { return table_.saveFile(path_); }
    // True when a record can be saved at path; an earlier record there is left as it is.
    bool writable() const;

    // The members of the record file at path, in order; empty when it is missing or unreadable.
    struct Entry {
        QString oldPath;
        QString newPath;
    };
    static QList<Entry> load(const QString& path);

private:
    QString path_;
    JsonTable table_;
};
