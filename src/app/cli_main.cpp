// zelvor-cli: runs one window job headless, on the same code path as its button.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "app/cli_host.h"
#include "app/job_controls.h"
#include "app/jobs.h"
#include "app/main_controls.h"
#include "journal/history.h"
#include "journal/reader.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "shell/serviceconfig.h"
#include "shell/settings.h"
#include "shell/startup.h"
#include "shell/windows.h"
#include "text/html_text.h"

namespace {
std::atomic<bool> gStop{false};
void onSignal(int) {
    gStop = true;
}

// Larger texts belong in files the job reads itself, not in a control.
constexpr qint64 kMaxSetFileBytes = 16 * 1024 * 1024;

// One whole line to stdout; log lines come from the job's worker, the rest from the main thread.
void out(const QString& s) {
    static std::mutex m;
    const QByteArray b = s.toUtf8() + '\n';
    std::lock_guard lock(m);
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fflush(stdout);
}

// The usage text; the manual page's job list and variable names are made from list and this text.
QString usageText() {
    QString text = QStringLiteral(
        "usage: zelvor-cli list\n"
        "       zelvor-cli controls JOB\n"
        "       zelvor-cli run JOB [--set CONTROL=VALUE]... [--set-file CONTROL=FILE]... [--yes]\n"
        "                          [--print CONTROL]... [--dry-run]\n"
        "       zelvor-cli history\n"
        "       zelvor-cli update-check [--yes]   (the same as: run update-check [--yes])\n"
        "       zelvor-cli --help | --version\n"
        "  list        names the jobs: name, window, start button, what it does.\n"
        "  controls    lists the controls the job reads: name, kind, default, the label beside it.\n"
        "  --set       fills a control of the job's window: \\n is a line break, \\\\ a backslash;\n"
        "              check and radio boxes take 真/假, true/false or 1/0.\n"
        "  --set-file  fills a control with the text of a UTF-8 file (at most 16 MB).\n"
        "  --yes       answers the job's questions OK (without it: Cancel); each question is printed.\n"
        "  --print     after the job, prints CONTROL=value (line breaks as \\n, check and radio\n"
        "              boxes as 真/假, report lists as cells joined by tabs, rows by \\n).\n"
        "  --dry-run   prints the steps the job would take (move, from, to / replace, path / trash,\n"
        "              path / delete, path; tab-separated) and touches nothing; only for jobs that\n"
        "              move files (exit code 2 for the others).\n"
        "  history     lists the runs of those jobs, newest first: id, job, time, folders, steps, state;\n"
        "              undo-last undoes the newest, undo --set 编辑框_撤销记录=ID (or undo-run) the one named.\n"
        "  --help, -h  prints this text.\n"
        "  --version   prints the version.\n"
        "  Ctrl-C (SIGINT) or SIGTERM stops the job as its stop button would; exit code 0.\n"
        "  Exit codes: 0 when the job ran, 1 when it refused to start (a folder or service not set,\n"
        "              a folder missing), 2 for bad usage.\n"
        "  Environment: ZELVOR_DATA_ROOT is the data root; ZELVOR_<KEY> sets a service setting or key\n"
        "              over the settings file:");
    QStringList names;
    for (const QString& key : ServiceConfig::keys() + ServiceConfig::secretKeys()) names << ServiceConfig::envName(key);
    // Names wrapped to lines of at most 100 characters, under the text above.
    const QString indent(14, QLatin1Char(' '));
    QString line;
    for (const QString& name : names) {
        if (!line.isEmpty() && indent.size() + line.size() + name.size() + 2 > 100) {
            text += QLatin1Char('\n') + indent + line + QLatin1Char(',');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(", ")) + name;
    }
    return text + QLatin1Char('\n') + indent + line + QStringLiteral(".\n");
}

int usage(const QString& problem) {
    if (!problem.isEmpty()) std::fprintf(stderr, "zelvor-cli: %s\n", problem.toUtf8().constData());
    std::fputs(usageText().toUtf8().constData(), stderr);
    return 2;
}

QString unescape(const QString& v) {
    QString r;
    r.reserve(v.size());
    for (int i = 0; i < v.size(); ++i) {
        if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) {
            const QChar n = v[i + 1];
            if (n == QLatin1Char('n')) {
                r += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (n == QLatin1Char('\\')) {
                r += QLatin1Char('\\');
                ++i;
                continue;
            }
        }
        r += v[i];
    }
    return r;
}

bool parseBool(const QString& v, bool* ok) {
    const QString s = v.trimmed().toLower();
    *ok = true;
    if (s == QStringLiteral("真") || s == QLatin1String("true") || s == QLatin1String("1")) return true;
    if (s == QStringLiteral("假") || s == QLatin1String("false") || s == QLatin1String("0")) return false;
    *ok = false;
    return false;
}

// The text of a --set-file file; empty with *problem set when it cannot be used.
QString readSetFile(const QString& path, QString* problem) {
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read the file '%1'").arg(path);
        return {};
    }
    QByteArray bytes = f.read(kMaxSetFileBytes + 1);
    if (bytes.size() > kMaxSetFileBytes) {
        *problem = QStringLiteral("the file '%1' is larger than 16 MB").arg(path);
        return {};
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError()) {
        *problem = QStringLiteral("the file '%1' is not UTF-8 text").arg(path);
        return {};
    }
    return text;
}

// Fills one control from a command-line value; empty, or what is wrong with the value.
QString setControl(Form& form, const QString& name, const QString& value) {
    const ControlKind k = form.kind(name);
    if (k == ControlKind::Check || k == ControlKind::Radio) {
        bool ok = false;
        const bool b = parseBool(value, &ok);
        if (!ok) return QStringLiteral("'%1' takes 真/假, true/false or 1/0").arg(name);
        form.setChecked(name, b);
    } else {
        form.setText(name, value);
    }
    return {};
}

// A control's value as one printable line (control characters written out, as in the log).
QString printedValue(const Form& form, const QString& name) {
    switch (form.kind(name)) {
        case ControlKind::Check:
        case ControlKind::Radio:
            return form.checked(name) ? QStringLiteral("真") : QStringLiteral("假");
        case ControlKind::Tab:
            return QString::number(form.current(name));
        case ControlKind::ReportList: {
            QStringList rows;
            for (const QStringList& row : form.rows(name)) {
                QStringList cells;
                for (const QString& cell : row) cells << escapeControls(cell);
                rows << cells.join(QLatin1Char('\t'));
            }
            return rows.join(QStringLiteral("\\n"));
        }
        default:
            return escapeControls(form.text(name));
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (const int child = htmlChildMain(argc, argv); child >= 0) return child;
    QCoreApplication qapp(argc, argv);
    QStringList args = qapp.arguments().mid(1);
    if (args.isEmpty()) return usage({});
    if (args[0] == QLatin1String("update-check")) args.insert(0, QStringLiteral("run"));

    const JobRegistry& registry = jobRegistry();
    if (args[0] == QLatin1String("list")) {
        for (const JobSpec& j : registry.jobs())
            if (j.headless)
                out(j.name + QLatin1Char('\t') + j.window + QLatin1Char('\t') + j.button +
                    (j.description.isEmpty() ? QString() : QLatin1Char('\t') + j.description));
        return 0;
    }
    if (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        std::fputs(usageText().toUtf8().constData(), stdout);
        return 0;
    }
    if (args[0] == QLatin1String("--version")) {
        std::printf("zelvor-cli %s\n", AppContext().version.toUtf8().constData());
        return 0;
    }
    if (args[0] == QLatin1String("history")) {
        if (args.size() > 1) return usage(QStringLiteral("history takes no arguments"));
        AppContext app;
        initAppContext(app, QCoreApplication::applicationDirPath());
        for (const journal::RunInfo& run : journal::listRuns(journal::journalFolder(app)))
            out(QStringList{run.id, run.job, run.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            run.folders.join(QLatin1Char('|')), QString::number(run.steps), journal::runState(run)}
                    .join(QLatin1Char('\t')));
        return 0;
    }
    const bool controls = args[0] == QLatin1String("controls");
    if ((args[0] != QLatin1String("run") && !controls) || args.size() < 2)
        return usage(QStringLiteral("unknown command"));

    // `run undo` is the AI rename's undo; given a journal id it undoes that run instead.
    QString jobName = args[1];
    if (jobName == QLatin1String("undo") && !controls) {
        const QString idSet = windows::quickWindow::kUndoIdBox + QLatin1Char('=');
        for (int i = 2; i + 1 < args.size(); ++i)
            if (args[i] == QLatin1String("--set") && args[i + 1].startsWith(idSet)) jobName = QStringLiteral("undo-run");
    }
    const JobSpec* spec = registry.find(jobName);
    if (!spec) return usage(QStringLiteral("no job named '%1' (see zelvor-cli list)").arg(args[1]));
    if (!spec->headless)
        return usage(QStringLiteral("the job '%1' acts on what its window holds and runs only there").arg(args[1]));
    if (controls) {
        if (args.size() > 2) return usage(QStringLiteral("controls takes only the job's name"));
        for (const JobControl& c : jobControls(*spec))
            out(c.name + QLatin1Char('\t') + controlKindName(c.kind) + QLatin1Char('\t') +
                escapeControls(c.defaultValue) + QLatin1Char('\t') + c.label);
        return 0;
    }

    Form form(controlsForWindow(spec->window));
    QStringList printed;
    bool yes = false;
    bool dryRun = false;
    for (int i = 2; i < args.size(); ++i) {
        const QString& flag = args[i];
        if (flag == QLatin1String("--yes")) {
            yes = true;
            continue;
        }
        if (flag == QLatin1String("--dry-run")) {
            if (!spec->dryRun)
                return usage(QStringLiteral("the job '%1' has no dry run (only jobs that move files have one)").arg(args[1]));
            dryRun = true;
            continue;
        }
        const bool known =
            flag == QLatin1String("--set") || flag == QLatin1String("--set-file") || flag == QLatin1String("--print");
        if (!known) return usage(QStringLiteral("unknown option '%1'").arg(flag));
        if (i + 1 >= args.size()) return usage(QStringLiteral("%1 needs a value").arg(flag));
        const QString arg = args[++i];
        if (flag == QLatin1String("--print")) {
            if (!form.has(arg))
                return usage(QStringLiteral("the %1 window has no control '%2'").arg(spec->window, arg));
            printed << arg;
            continue;
        }
        const int eq = arg.indexOf(QLatin1Char('='));
        const bool fromFile = flag == QLatin1String("--set-file");
        if (eq <= 0)
            return usage(QStringLiteral("expected %1 CONTROL=%2, got '%3'")
                             .arg(flag, fromFile ? QStringLiteral("FILE") : QStringLiteral("VALUE"), arg));
        const QString name = arg.left(eq);
        if (!form.has(name)) return usage(QStringLiteral("the %1 window has no control '%2'").arg(spec->window, name));
        QString problem;
        const QString value = fromFile ? readSetFile(arg.mid(eq + 1), &problem) : unescape(arg.mid(eq + 1));
        if (problem.isEmpty()) problem = setControl(form, name, value);
        if (!problem.isEmpty()) return usage(problem);
    }

    AppContext app;
    initAppContext(app, QCoreApplication::applicationDirPath());
    app.settingsPath = app.defaultSettingsPath();
    // The user's service settings from the window's settings file; ZELVOR_<KEY> variables still win.
    QString settingsProblem;
    settings::loadSettingsFile(settings::settingsFilePath(app.settingsPath, app.runDir), nullptr, &app.services,
                               &settingsProblem);
    app.imageCounter = readImageCounter(app.counterPath());

    if (dryRun) {
        // Log lines go to stderr; stdout holds only the planned steps.
        QuickLog log;
        log.addListener([](const QString& line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); });
        if (!settingsProblem.isEmpty()) log.append(settingsProblem);
        StopToken stop;
        CliHost host(false, [](const QString& line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); });
        JobContext ctx{form, log, stop, app, spec->button, &host};
        const QStringList steps = spec->dryRun(ctx);
        for (const QString& line : steps) out(line);
        return ctx.refused ? 1 : 0;
    }

    std::unique_ptr<BoxLog> log;
    if (spec->window == QLatin1String("main")) {
        auto runLog = std::make_unique<RunLog>();
        prepareRunLog(app, *runLog, QDate::currentDate());
        log = std::move(runLog);
    } else {
        log = std::make_unique<QuickLog>();
    }
    // A job with a result of its own keeps stdout for it: one line per item, easy to read in a script.
    const bool quietLog = bool(spec->result);
    log->addListener([quietLog](const QString& line) {
        if (quietLog)
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        else
            out(line);
    });
    if (!settingsProblem.isEmpty()) log->append(settingsProblem);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    CliHost host(yes, out);
    BackgroundJob job(*spec, form, *log, app);
    job.setHost(&host);
    job.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (gStop.exchange(false)) {
            // As the stop half of the button: the caption goes back at once, the job ends at its next check.
            if (spec->toggle && job.running()) form.setText(spec->button, spec->startCaption);
            job.requestStop();
        }
        if (!job.running()) qapp.quit();
    });
    poll.start(20);
    qapp.exec();
    job.join();
    if (spec->result)
        for (const QString& line : spec->result(form)) out(line);
    for (const QString& name : printed) out(name + QLatin1Char('=') + printedValue(form, name));
    return job.refused() ? 1 : 0;
}
