// `zelvor-cli history` and `zelvor-cli run undo-last --yes` over many long journals (200 runs of 2,000
// moves unless told), each a process of its own, in interleaved rounds beside a plain reader of
// headers and line counts (bench_history_reader: the same listing, and for undo-last the same
// listing and plain renames of the newest run's files) and, given --before, the same commands of
// another build (whose output must be the same, byte for byte). The newest run's files are real: before
// each undo-last they are moved forward again and its undo note removed. Prints figures; never fails on
// them.
//
//   bench_history [--journals N] [--steps N] [--rounds N] [--cpus 2,3] [--before OTHER_ZELVOR_CLI]
//       --before: the zelvor-cli of another commit, built beside this one, for the figures before a change
//       --cpus: the cores every command runs on
//   bench_history [--journals N] [--steps N] --write DIR    writes the data root (DIR/root) and stops,
//                                                            for a profile of one command
#include <sched.h>
#include <stdio.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <map>

#include "bench_common.h"
#include "journal/journal.h"
#include "journal/writer.h"
#include "shell/appcontext.h"

namespace {
QString option(const QStringList& args, const char* name, const QString& fallback = {}) {
    const qsizetype i = args.indexOf(QString::fromLatin1(name));
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

struct Fixture {
    QTemporaryDir tmp;
    QString base;
    QString journals;
    QList<journal::Step> newest;  // the moves of the newest run, whose files are real
    QString newestId;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    Fixture(int runs, int steps, const QString& into) : base(into.isEmpty() ? tmp.path() : into) {
        AppContext app;
        app.dataRoot = base + QStringLiteral("/root");
        journals = journal::journalFolder(app);
        const QString home = base + QStringLiteral("/home");
        QDir().mkpath(home);
        env.insert(QStringLiteral("ZELVOR_DATA_ROOT"), app.dataRoot);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        for (int k = 0; k < runs; ++k) {
            const QString folder = base + QStringLiteral("/素材/第%1批").arg(k);
            QList<journal::Step> moves;
            for (int i = 0; i < steps; ++i)
                moves << journal::Step{journal::Kind::Move,
                                       folder + QStringLiteral("/%1.原来的视频文件名_%2.mp4").arg(i).arg(k),
                                       folder + QStringLiteral("/新标题：第%1个视频的标题文字.mp4").arg(i)};
            const bool last = k == runs - 1;
            if (last) {
                QDir().mkpath(folder);
                for (const journal::Step& s : moves) QFile(s.path).open(QIODevice::WriteOnly);
            }
            journal::Writer writer;
            QString problem;
            if (!writer.open(journals, QStringLiteral("title-rename"), {folder}, {}, &problem) ||
                !writer.append(moves)) {
                fprintf(stderr, "cannot write the journals: %s\n", qPrintable(problem));
                exit(1);
            }
            if (last) {
                newest = moves;
                newestId = QFileInfo(writer.path()).completeBaseName();
                forward();
            }
        }
    }

    // The newest run as it stood before any undo.
    void forward() const {
        for (const journal::Step& s : newest) QFile::rename(s.path, s.other);
        QFile::remove(journals + u'/' + newestId + QStringLiteral(".undone"));
    }
    int back() const {
        int n = 0;
        for (const journal::Step& s : newest) n += QFile::exists(s.path);
        return n;
    }
};

struct Timed {
    double ms = 0;
    QByteArray out;
};

Timed run(const Fixture& f, const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(f.env);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(args.join(u' ')),
                p.readAllStandardError().constData());
        exit(1);
    }
    return {double(t.nsecsElapsed()) / 1e6, p.readAllStandardOutput()};
}

// One contender: what it runs for the listing and for undo-last.
struct Contender {
    const char* name;
    QString program;
    QStringList history, undo;
    std::vector<double> historyMs, undoMs, startMs;
    QByteArray historyOut, undoOut;
};
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = option(args, "--journals", QStringLiteral("200")).toInt();
    const int steps = option(args, "--steps", QStringLiteral("2000")).toInt();
    const int rounds = qMax(5, option(args, "--rounds", QStringLiteral("7")).toInt());
    const QString before = option(args, "--before");
    if (const QString cpus = option(args, "--cpus"); !cpus.isEmpty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const QString& c : cpus.split(u',')) CPU_SET(c.toInt(), &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) perror("sched_setaffinity");
    }
    printf("history bench: %d journals of %d steps, %d rounds%s; load average %s\n", runs, steps, rounds,
           before.isEmpty() ? "" : ", beside --before", qPrintable(loadText()));
    fflush(stdout);
    const QString into = option(args, "--write");
    const Fixture f(runs, steps, into);
    if (!into.isEmpty()) {
        printf("written: ZELVOR_DATA_ROOT=%s/root HOME=%s/home\n", qPrintable(into), qPrintable(into));
        return 0;
    }

    QList<Contender> all{
        {"ours", QStringLiteral(ZELVOR_CLI), {"history"}, {"run", "undo-last", "--yes"}, {}, {}, {}, {}},
        {"reader", QStringLiteral(ZELVOR_HISTORY_READER), {f.journals}, {"--undo", f.journals}, {}, {}, {}, {}}};
    if (!before.isEmpty()) all.append({"before", before, {"history"}, {"run", "undo-last", "--yes"}, {}, {}, {}, {}});

    bool allBack = true;
    // A first round unmeasured fills the page cache for everyone; then the order turns each round.
    for (int round = -1; round < rounds; ++round) {
        for (int k = 0; k < all.size(); ++k) {
            Contender& c = all[(k + qMax(0, round)) % all.size()];
            f.forward();
            const Timed h = run(f, c.program, c.history);
            const Timed u = run(f, c.program, c.undo);
            allBack = allBack && f.back() == int(f.newest.size());
            if (round < 0) {
                c.historyOut = h.out;
                c.undoOut = u.out;
                continue;
            }
            c.historyMs.push_back(h.ms);
            c.undoMs.push_back(u.ms);
            // What of it is start-up: a command that reads no journal.
            if (&c == &all[0]) c.startMs.push_back(run(f, c.program, {"list"}).ms);
        }
    }

    const auto ratio = [&](const Contender& a, const Contender& b, bool undo) {
        std::vector<double> r;
        for (int i = 0; i < rounds; ++i)
            r.push_back(undo ? a.undoMs[i] / b.undoMs[i] : a.historyMs[i] / b.historyMs[i]);
        return median(r);
    };
    printf("%-10s %14s %14s\n", "", "history ms", "undo-last ms");
    for (const Contender& c : all) printf("%-10s %14.1f %14.1f\n", c.name, median(c.historyMs), median(c.undoMs));
    printf("ours' start-up (zelvor-cli list, no journal read): %.1f ms\n", median(all[0].startMs));
    const double historyRatio = ratio(all[0], all[1], false), undoRatio = ratio(all[0], all[1], true);
    printf("ours / reader (median of the rounds' ratios): history %.2f, undo-last %.2f\n", historyRatio, undoRatio);
    const auto verdict = [](double ms, double r) {
        return ms < 150 ? "under 0.15 s" : r <= 2 ? "within 2x the reader" : "NEITHER under 0.15 s nor within 2x";
    };
    printf("history %s; undo-last %s\n", verdict(median(all[0].historyMs), historyRatio),
           verdict(median(all[0].undoMs), undoRatio));
    if (all.size() > 2) {
        printf("before / ours: history %.2fx, undo-last %.2fx\n", ratio(all[2], all[0], false),
               ratio(all[2], all[0], true));
        // Log lines begin with the time of day, which is no part of what the commands say.
        const auto lines = [](const QByteArray& out) {
            QList<QByteArray> l = out.split('\n');
            for (QByteArray& line : l)
                if (line.size() > 8 && line[2] == ':' && line[5] == ':') line.remove(0, 8);
            return l;
        };
        const auto same = [&](const char* what, const QByteArray& ours, const QByteArray& theirs) {
            const QList<QByteArray> a = lines(ours), b = lines(theirs);
            for (qsizetype i = 0; i < qMax(a.size(), b.size()); ++i)
                if (a.value(i) != b.value(i)) {
                    printf("%s differs from before at line %lld:\n  ours   %s\n  before %s\n", what, qlonglong(i + 1),
                           a.value(i).left(300).constData(), b.value(i).left(300).constData());
                    return;
                }
            printf("%s: the same output as before, byte for byte (but the time of day of log lines)\n", what);
        };
        same("history", all[0].historyOut, all[2].historyOut);
        same("undo-last", all[0].undoOut, all[2].undoOut);
    }
    printf("history lines: %lld; every undo-last brought back all %lld files: %s\n",
           qlonglong(all[0].historyOut.count('\n')), qlonglong(f.newest.size()), allBack ? "yes" : "NO");
    printf("load average after: %s\n", qPrintable(loadText()));
    return 0;
}
