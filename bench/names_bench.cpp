// Near-duplicate matching (sorted keys) next to the plain pair scan, on names in memory and on a
// material tree on disk, and content deletion over a large title library. Prints figures; never fails
// on them.
//
//   bench_names [--names N] [--pairs N] [--folders N] [--library-kb N] [--runs N]
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_common.h"
#include "files/files.h"
#include "materials/name_tools.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "textkit/text.h"
#include "titles/title_library.h"

namespace {

// Material names sharing stems, as folders of downloads do: a stem alone, with "ok", with a number.
QString makeName(QRandomGenerator& rng, int stems) {
    static const char* const words[] = {"汽车评测", "风景", "美食vlog", "经典老歌", "旅行", "Clip", "教程"};
    static const char* const exts[] = {".mp4", ".jpg", ".mov"};
    const int stem = int(rng.bounded(stems));
    QString name = QString::fromUtf8(words[stem % 7]) + QString::number(stem);
    switch (rng.bounded(4)) {
        case 0:
            name += QStringLiteral("ok");
            break;
        case 1:
            name += u'_' + QString::number(rng.bounded(100));
            break;
        default:
            break;
    }
    return name + QLatin1String(exts[rng.bounded(3)]);
}

// A library of titles carrying what content deletion removes: tags, mentions, numbering, codes.
QString makeLibrary(QRandomGenerator& rng, int bytes) {
    QString lib;
    int n = 0;
    while (textkit::gbByteLength(lib) < bytes && lib.size() < bytes) {
        for (int i = 0; i < 200; ++i, ++n) {
            lib += QString::number(n) + QStringLiteral(".经典老歌") + QString::number(rng.bounded(1000)) +
                   QStringLiteral(" #音乐 @歌手") + QString::number(n % 50) + QStringLiteral(" （") +
                   QString::number(n % 9) + QStringLiteral("）_") + QString::number(n) +
                   QStringLiteral(" abc12345xyz dou起来 需要联系我\n");
        }
    }
    return lib;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int nameCount = 100000, pairCount = 10000, folderCount = 100, libraryKb = 1024, runs = 3;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const int v = args[i + 1].toInt();
        if (args[i] == u"--names") nameCount = v;
        if (args[i] == u"--pairs") pairCount = v;
        if (args[i] == u"--folders") folderCount = std::max(1, v);
        if (args[i] == u"--library-kb") libraryKb = v;
        if (args[i] == u"--runs") runs = std::max(1, v);
    }
    QRandomGenerator rng(2026);

    // In memory: the paths the job would see, in natural order.
    QStringList paths;
    for (int i = 0; i < nameCount; ++i)
        paths << QStringLiteral("/素材/%1/").arg(i % folderCount) + makeName(rng, nameCount / 3);
    files::naturalSort(paths);
    qsizetype found = 0;
    const double sorted = medianMs(runs, [&] { found = nearDuplicates(paths).size(); });
    std::printf("near-dups, sorted keys, %d names in memory: %9.1f ms (%lld to move)\n", nameCount, sorted,
                (long long)found);
    const QStringList few = paths.mid(0, pairCount);
    const double fewSorted = medianMs(runs, [&] { found = nearDuplicates(few).size(); });
    const double fewPairs = medianMs(1, [&] { found = nearDuplicatesByPairs(few).size(); });
    std::printf("near-dups, %d names: sorted keys %9.1f ms, pair scan %9.1f ms (%lld to move)\n", pairCount, fewSorted,
                fewPairs, (long long)found);

    // On disk: the same names as empty files in the folders; list + natural sort + match, then the job.
    QTemporaryDir tmp;
    if (!tmp.isValid()) return 1;
    const QString root = tmp.filePath(QStringLiteral("素材"));
    for (int f = 0; f < folderCount; ++f) QDir().mkpath(root + u'/' + QString::number(f));
    for (const QString& p : paths) {
        const QByteArray path = QFile::encodeName(root + p.mid(QStringLiteral("/素材").size()));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    const double onDisk = medianMs(runs, [&] {
        QStringList list = files::listFiles(root, QStringLiteral("*.*"), true);
        files::naturalSort(list);
        found = nearDuplicates(list).size();
    });
    std::printf("near-dups on disk, %d folders: list + natural sort + match %9.1f ms (%lld to move)\n", folderCount,
                onDisk, (long long)found);
    {
        Form form({{nametools::kFolderBox, ControlKind::Edit, root}});
        CountingLog log;
        StopToken stop;
        AppContext context;
        JobContext ctx{form, log, stop, context, {}};
        QElapsedTimer t;
        t.start();
        nearDuplicatesJob(ctx);
        std::printf("near-dups job on disk, moves included: %9.1f ms (%d log lines)\n", double(t.nsecsElapsed()) / 1e6,
                    log.lines.load());
    }

    // Content deletion with every option on.
    const QString library = makeLibrary(rng, libraryKb * 1024);
    CleanOptions all{true, true, true, true, QStringLiteral("dou起来\n需要联系我\n_\n123")};
    QString result;
    const double clean = medianMs(runs, [&] { result = cleanTitles(library, all); });
    std::printf("content deletion over %d KB (%lld characters -> %lld): %9.1f ms\n",
                textkit::gbByteLength(library) / 1024, (long long)library.size(), (long long)result.size(), clean);
    std::printf("\n(median of %d runs; the pair scan once)\n", runs);
    return 0;
}
