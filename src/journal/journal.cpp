#include "journal/journal.h"

#include <QFile>

#include "journal/store.h"
#include "shell/appcontext.h"
#include "shell/runlog.h"

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace journal {

using namespace store;

QString kindName(Kind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return QString::fromLatin1(k.name);
    return {};
}

QString dryRunLine(const Step& step) {
    // A name may hold a tab or a line break; written out, the line stays one line of three fields.
    QString line = kindName(step.kind) + u'\t' + escapeControls(step.path);
    if (step.kind == Kind::Move) line += u'\t' + escapeControls(step.other);
    return line;
}

QString identityOf(const QString& path) {
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return {};
#else
    struct stat st;
    if (path.isEmpty() || path.contains(QChar(0)) || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return QString::number(qulonglong(st.st_dev)) + u':' + QString::number(qulonglong(st.st_ino));
#endif
}

QString journalFolder(const AppContext& app) {
    return app.dataRoot.isEmpty() ? QString() : app.dataPath(QStringLiteral("data/操作记录"));
}

}  // namespace journal
