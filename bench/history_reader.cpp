// The floor bench_history holds the history to: each journal's header read and its lines counted,
// nothing else checked, in a program that loads only Qt Core.
//
//   bench_history_reader FOLDER          one line per journal, newest first: id, job, time, folders,
//                                        the number of lines after the header
//   bench_history_reader --undo FOLDER   the same, then the newest journal's moves taken back, last
//                                        first, with plain renames
#include <stdio.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool undo = !args.isEmpty() && args[0] == QLatin1String("--undo");
    if (undo) args.removeFirst();
    if (args.size() != 1) {
        fputs("usage: bench_history_reader [--undo] FOLDER\n", stderr);
        return 2;
    }
    const QString folder = args[0];
    QStringList names = QDir(folder).entryList({QStringLiteral("*.jsonl")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    std::reverse(names.begin(), names.end());
    QByteArray out;
    for (const QString& name : names) {
        QFile f(folder + u'/' + name);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray all = f.readAll();
        const qsizetype headerEnd = all.indexOf('\n');
        const QJsonObject h = QJsonDocument::fromJson(all.left(headerEnd)).object();
        QStringList folders;
        for (const QJsonValue& v : h.value(QLatin1String("folders")).toArray()) folders << v.toString();
        out += (QStringList{name.chopped(6), h.value(QLatin1String("job")).toString(),
                            h.value(QLatin1String("started")).toString(), folders.join(u'|'),
                            QString::number(all.count('\n') - 1)}
                    .join(u'\t') +
                u'\n')
                   .toUtf8();
    }
    fwrite(out.constData(), 1, size_t(out.size()), stdout);
    if (!undo || names.isEmpty()) return 0;
    QFile f(folder + u'/' + names[0]);
    if (!f.open(QIODevice::ReadOnly)) return 1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    int back = 0;
    for (qsizetype i = lines.size() - 1; i > 0; --i) {
        const QJsonArray move = QJsonDocument::fromJson(lines[i]).object().value(QLatin1String("move")).toArray();
        if (move.size() == 2 && ::rename(QFile::encodeName(move[1].toString()).constData(),
                                         QFile::encodeName(move[0].toString()).constData()) == 0)
            ++back;
    }
    printf("%d back\n", back);
    return 0;
}
