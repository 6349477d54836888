// The cost of the operation journal: near-dups over a tree of folders and split of one large folder,
// each with the journal and without it (the same plan carried out unjournalled), interleaved, and the
// undo of the split's moves next to the run itself. Prints figures; never fails on them.
//
//   bench_journal [--files N] [--folders N] [--runs N]
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "bench_common.h"
#include "journal/plan.h"
#include "journal/reader.h"
#include "journal/undo.h"
#include "materials/name_tools.h"
#include "materials/sorting.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"

namespace {
int option(const QStringList& args, const char* name, int fallback) {
    const qsizetype i = args.indexOf(QString::fromLatin1(name));
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

ControlTable controls() {
    return {{nametools::kFolderBox, ControlKind::Edit, {}},
            {sorting::kSplitMaterialBox, ControlKind::Edit, {}},
            {sorting::kSplitParentBox, ControlKind::Edit, {}},
            {sorting::kSplitCountBox, ControlKind::Edit, QStringLiteral("100")},
            {sorting::kSplitExistingRadio, ControlKind::Radio, {}, false, {}, QStringLiteral("split")},
            {sorting::kSplitCreateRadio, ControlKind::Radio, {}, true, {}, QStringLiteral("split")},
            {sorting::kProgressLabel, ControlKind::Label, {}}};
}

// folders folders of files/folders files each; every other file is a near-duplicate of the one before.
void makeTree(const QString& root, int files, int folders) {
    for (int f = 0; f < folders; ++f) {
        const QString dir = root + QStringLiteral("/d%1").arg(f);
        QDir().mkpath(dir);
        for (int i = 0; i < files / folders; ++i) {
            const QString name = QStringLiteral("/clip%1-%2-%3.mp4").arg(f).arg(i / 2).arg(i % 2 ? "copy" : "");
            QFile out(dir + name);
            out.open(QIODevice::WriteOnly);
        }
    }
}

void makeFlat(const QString& folder, int files) {
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) {
        QFile out(folder + QStringLiteral("/v%1.mp4").arg(i));
        out.open(QIODevice::WriteOnly);
    }
}

struct Setup {
    QTemporaryDir tmp;
    Form form{controls()};
    NullLog log;
    StopToken stop;
    AppContext app;
    Setup() { app.dataRoot = tmp.path() + QStringLiteral("/root"); }
    JobContext ctx() { return JobContext{form, log, stop, app}; }
};

// One timed run of a job's plan, carried out with or without its journal.
double timed(Setup& s, journal::Planned (*plan)(JobContext&), const char* job, bool journalled) {
    // The material was written just now; on a user's disk it was written long ago. Committed first,
    // so that the journal's sync does not pay for making the fixture.
    ::sync();
    JobContext ctx = s.ctx();
    QElapsedTimer t;
    t.start();
    const journal::Planned p = plan(ctx);
    if (journalled)
        journal::execute(ctx, QString::fromLatin1(job), p);
    else
        journal::executeWith(ctx, nullptr, p.plan);
    return double(t.nsecsElapsed()) / 1e6;
}

void report(const char* what, const std::vector<double>& with, const std::vector<double>& without) {
    const double a = median(with), b = median(without);
    std::printf("%-10s with journal %8.1f ms   without %8.1f ms   overhead %+5.1f %%\n", what, a, b, (a / b - 1) * 100);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = option(args, "--files", 10000), folders = option(args, "--folders", 100),
              runs = qMax(5, option(args, "--runs", 5));
    std::printf("journal bench: %d files, %d folders, %d rounds; load average %s\n", files, folders, runs,
                qPrintable(loadText()));

    std::vector<double> dupsWith, dupsWithout, splitWith, splitWithout, undoTimes, splitRuns;
    for (int round = 0; round < runs; ++round) {
        // Interleaved, the order turning each round, so a drift in the machine's load hits both alike.
        for (int k = 0; k < 2; ++k) {
            const bool journalled = (round + k) % 2 == 0;
            {
                Setup s;
                makeTree(s.tmp.path() + QStringLiteral("/m"), files, folders);
                s.form.setText(nametools::kFolderBox, s.tmp.path() + QStringLiteral("/m"));
                QDir().mkpath(s.tmp.path() + QStringLiteral("/m/重复文件"));
                (journalled ? dupsWith : dupsWithout).push_back(timed(s, planNearDuplicates, "near-dups", journalled));
            }
            {
                Setup s;
                makeFlat(s.tmp.path() + QStringLiteral("/m"), files);
                QDir().mkpath(s.tmp.path() + QStringLiteral("/p"));
                s.form.setText(sorting::kSplitMaterialBox, s.tmp.path() + QStringLiteral("/m"));
                s.form.setText(sorting::kSplitParentBox, s.tmp.path() + QStringLiteral("/p"));
                const double ms = timed(s, planSplit, "split", journalled);
                (journalled ? splitWith : splitWithout).push_back(ms);
                if (!journalled) continue;
                splitRuns.push_back(ms);
                const journal::RunInfo run = journal::lastUndoable(journal::journalFolder(s.app));
                QElapsedTimer t;
                t.start();
                journal::undo(run, s.log, s.stop);
                undoTimes.push_back(double(t.nsecsElapsed()) / 1e6);
                if (QDir(s.tmp.path() + QStringLiteral("/m")).entryList(QDir::Files).size() != files)
                    std::printf("undo left files behind\n");
            }
        }
    }
    report("near-dups", dupsWith, dupsWithout);
    report("split", splitWith, splitWithout);
    const double u = median(undoTimes), r = median(splitRuns);
    std::printf("undo of the split's %d moves %8.1f ms   the run %8.1f ms   ratio %.2f\n", files, u, r, u / r);
    std::printf("load average after: %s\n", qPrintable(loadText()));
    return 0;
}
