// Listing and natural sort on large material folders, next to `find | sort -V` measured in the
// same run on the same data. Prints figures; never fails on them.
//
//   files_bench [--files N] [--folders N] [--names N] [--runs N]
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_common.h"
#include "files/files.h"

namespace {

// A material-like name: Chinese titles with episode numbers, camera names, mixed case extensions.
QString makeName(QRandomGenerator& rng, int i) {
    static const char* const exts[] = {".mp4", ".MP4", ".jpg", ".png", ".txt", ".mov"};
    const char* ext = exts[rng.bounded(6)];
    // Each shape contains i, so names made from different i never collide. The numbers in 第%1集,
    // Clip and part are unpadded, which is where natural order differs from plain text order: 第9集
    // comes before 第10集.
    switch (rng.bounded(4)) {
        case 0:
            return QString::fromUtf8("第%1集 风景%2%3").arg(rng.bounded(1, 500)).arg(i).arg(QLatin1String(ext));
        case 1:
            return QStringLiteral("IMG_%1%2").arg(i, 6, 10, QLatin1Char('0')).arg(QLatin1String(ext));
        case 2:
            return QStringLiteral("Clip %1 part%2%3").arg(i).arg(rng.bounded(1, 20)).arg(QLatin1String(ext));
        default:
            return QString::fromUtf8("美食vlog-%1_v%2%3").arg(i).arg(rng.bounded(1, 9)).arg(QLatin1String(ext));
    }
}

// Waits without a time limit. A failing command is reported on stderr but doesn't stop the bench,
// and its time still counts as a figure.
void shell(const QString& command) {
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    p.waitForFinished(-1);
    if (p.exitCode() != 0) std::fprintf(stderr, "peer command failed: %s\n", qPrintable(command));
}

// Wraps the path without escaping, so it must contain no single quote.
QString quoted(const QString& path) {
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

// The ratio is our time over the peer's, so lower is better: 50 ms against 100 ms prints 0.50x.
void line(const char* what, double ours, double peer) {
    std::printf("%-44s zelvor %9.1f ms   peer %9.1f ms   ratio %.2fx\n", what, ours, peer, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int fileCount = 100000, folderCount = 100, nameCount = 1000000, runs = 3;
    const QStringList args = app.arguments();
    // Options are read in pairs, so a last one without a value is ignored. Text that is no number
    // gives 0, which for --files skips the tree part. runs is kept at 1 or more because the median
    // needs a figure.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const int v = args[i + 1].toInt();
        if (args[i] == u"--files") fileCount = v;
        if (args[i] == u"--folders") folderCount = v;
        if (args[i] == u"--names") nameCount = v;
        if (args[i] == u"--runs") runs = std::max(1, v);
    }

    QTemporaryDir tmp;
    if (!tmp.isValid()) return 1;
    // A fixed seed, so the same options give the same names each time and figures can be compared
    // between runs of the bench.
    QRandomGenerator rng(2024);
    if (fileCount > 0) {
        const QString root = tmp.filePath(QStringLiteral("tree"));
        std::printf("building %d files in %d folders under %s ...\n", fileCount, folderCount, qPrintable(root));
        for (int f = 0; f < folderCount; ++f) {
            const QString folder = root + QStringLiteral("/素材%1").arg(f);
            QDir().mkpath(folder);
            // Deals the files out in turn: with 250 files and 100 folders, folder 0 gets 0, 100
            // and 200, and folder 60 gets 60 and 160.
            for (int i = f; i < fileCount; i += folderCount) {
                const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + makeName(rng, i));
                // O_EXCL makes a name that already exists fail instead of being opened again.
                // Files stay empty, as only their names matter here. A failed create is skipped;
                // the count printed after the warm-up shows what is really there.
                const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd >= 0) ::close(fd);
            }
        }

        // Warm the directory cache for both sides before timing.
        QStringList warm;
        files::listFiles(root, QStringLiteral("*.*"), warm, true, true);
        shell(QStringLiteral("find %1 -type f > /dev/null").arg(quoted(root)));
        std::printf("listed %lld files\n\n", (long long)warm.size());

        // The list is built anew inside the timed work, so each run pays for its own allocation,
        // and the result is dropped.
        const double listOurs = medianMs(runs, [&] {
            QStringList list;
            files::listFiles(root, QStringLiteral("*.*"), list, true, true);
        });
        const double listPeer =
            medianMs(runs, [&] { shell(QStringLiteral("find %1 -type f > /dev/null").arg(quoted(root))); });
        line("list tree (find -type f)", listOurs, listPeer);

        // Sorting is timed together with listing because the peer pipeline overlaps its two steps
        // and can't be split.
        const double bothOurs = medianMs(runs, [&] {
            QStringList list;
            files::listFiles(root, QStringLiteral("*.*"), list, true, true);
            files::naturalSort(list);
        });
        const double bothPeer =
            medianMs(runs, [&] { shell(QStringLiteral("find %1 -type f | sort -V > /dev/null").arg(quoted(root))); });
        line("list + natural sort (find | sort -V)", bothOurs, bothPeer);
    }

    // One million names, sorted from the same file on both sides.
    QStringList names;
    names.reserve(nameCount);
    // Numbers drawn at random below ten million keep the input from being in order already. Unlike
    // in the tree, duplicates may occur.
    for (int i = 0; i < nameCount; ++i) names << makeName(rng, int(rng.bounded(10000000)));
    const QString namesFile = tmp.filePath(QStringLiteral("names.txt"));
    {
        // The block closes the file before sort reads it; otherwise buffered names could be
        // missing.
        QFile f(namesFile);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(names.join(QLatin1Char('\n')).toUtf8());
        // join puts newlines only between names, so the last line needs its own.
        f.write("\n");
    }
    // Sorts a copy, so that each run starts from the same unsorted names. The copy shares its data
    // until the sort first writes to it, so the cost of detaching falls within the measured time.
    const double sortOurs = medianMs(runs, [&] {
        QStringList copy = names;
        files::naturalSort(copy);
    });
    const double sortPeer =
        medianMs(runs, [&] { shell(QStringLiteral("sort -V %1 > /dev/null").arg(quoted(namesFile))); });
    char label[64];
    std::snprintf(label, sizeof label, "natural sort of %d names (sort -V)", nameCount);
    line(label, sortOurs, sortPeer);

    std::printf("\n(median of %d runs; peer times include starting the processes)\n", runs);
    return 0;
}
