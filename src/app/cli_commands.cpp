/*
 * Runs the command line: runCommandLine looks the first argument up in the table of commands() and
 * returns what that command's run gives as the exit code. For a job, parseRun reads the arguments,
 * prepareRun checks them against the job's window and fills a Form, and execute runs the job in
 * the background while the main thread's event loop watches it. Names and values are checked
 * before a job starts, so a mistake there ends with the usage and code 2. A signal only sets
 * gStop, which the polling timer passes on to the job. The usage text is built from the same table
 * that dispatches the commands.
 */
#include "app/cli_commands.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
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
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "shell/serviceconfig.h"
#include "shell/settings.h"
#include "shell/startup.h"
#include "shell/windows.h"
#include "toolbox/toolbox.h"

namespace cli {

namespace {
std::atomic<bool> gStop{false};
// A signal handler may interrupt any code, even code holding a lock, so it does nothing but set
// the flag; the timer in execute does the real work.
void onSignal(int) {
    gStop = true;
}

// Larger texts belong in files the job reads itself, not in a control.
constexpr qint64 kMaxSetFileBytes = 16 * 1024 * 1024;

// One whole line to stdout; log lines come from the job's worker, the rest from the main thread.
void out(const QString& s) {
    static std::mutex m;
    // The text and its line break are joined first and written with one call under the lock, so
    // lines from two threads cannot mix. The flush lets a script reading a pipe see each line at
    // once.
    const QByteArray b = s.toUtf8() + '\n';
    std::lock_guard lock(m);
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fflush(stdout);
}

void err(const QString& s) {
    // The text is passed as an argument and not as the format, so a percent sign in it is printed
    // as it is.
    std::fprintf(stderr, "%s\n", s.toUtf8().constData());
}

// Returns the exit code for bad usage, so a command can end with "return usage(...)". An empty
// problem prints the usage alone.
int usage(const QString& problem) {
    if (!problem.isEmpty()) std::fprintf(stderr, "zelvor-cli: %s\n", problem.toUtf8().constData());
    std::fputs(usageText().toUtf8().constData(), stderr);
    return 2;
}

// Knows two escapes, \n and \\; any other backslash stays, also one at the very end. Each pair is
// consumed whole, so \\n gives a backslash and an n, not a line break. A path like C:\new
// therefore has to be written C:\\new in --set.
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

// False is returned for "no" and for an unreadable value alike; only *ok tells them apart.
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
    // isFile is asked as well as open, so a folder is turned down with the same message as a
    // missing file.
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read the file '%1'").arg(path);
        return {};
    }
    // One byte more than allowed is asked for: a file of exactly 16777216 bytes passes, a longer
    // one shows itself by that extra byte, and a huge file is never read whole.
    QByteArray bytes = f.read(kMaxSetFileBytes + 1);
    if (bytes.size() > kMaxSetFileBytes) {
        *problem = QStringLiteral("the file '%1' is larger than 16 MB").arg(path);
        return {};
    }
    // A byte order mark left by an editor would otherwise be able to end up as an invisible first
    // character of the control's text.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    // Stateless makes a character cut off at the end of the file an error; a decoder that keeps
    // state would wait for the rest in a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The call gives only a proxy, and the decoding happens as it turns into a QString. hasError()
    // therefore says something only after this line, and auto in place of QString would break the
    // test.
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
        // Returns before the control is touched, so a value that cannot be read never counts as
        // "off".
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
                // Each cell is escaped on its own before joining, so the tabs between cells stay
                // real tabs. Rows are joined by the two characters \n: the rows (a, b) and (c)
                // print as a, tab, b\nc on one line.
                for (const QString& cell : row) cells << escapeControls(cell);
                rows << cells.join(QLatin1Char('\t'));
            }
            return rows.join(QStringLiteral("\\n"));
        }
        default:
            return escapeControls(form.text(name));
    }
}

// The job of that name when it runs headless; else null and why, naming the job as the user did.
const JobSpec* headlessJob(const JobRegistry& registry, const QString& name, const QString& asked, QString* problem) {
    // name and asked differ when jobToRun has chosen another job: for "undo" with a record given,
    // name is "undo-run" while the message still says "undo".
    const JobSpec* spec = registry.find(name);
    if (!spec)
        *problem = QStringLiteral("no job named '%1' (see zelvor-cli list)").arg(asked);
    else if (!spec->headless)
        *problem = QStringLiteral("the job '%1' acts on what its window holds and runs only there").arg(asked);
    return spec && spec->headless ? spec : nullptr;
}

// The data root, the settings and the counters the windows would have.
void prepareApp(AppContext& app, QString* settingsProblem) {
    // Comes first because the paths used below are all asked of app. A problem with the settings
    // file does not end the run; the callers log it and carry on.
    initAppContext(app, QCoreApplication::applicationDirPath());
    app.settingsPath = app.defaultSettingsPath();
    // The user's service settings from the window's settings file; ZELVOR_<KEY> variables still win.
    settings::loadSettingsFile(settings::settingsFilePath(app.settingsPath, app.runDir), nullptr, &app.services,
                               settingsProblem);
    app.imageCounter = readImageCounter(app.counterPath());
}

int dryRun(PreparedRun& run, AppContext& app, const QString& settingsProblem) {
    // Log lines go to stderr; stdout holds only the planned steps.
    QuickLog log;
    log.addListener(err);
    if (!settingsProblem.isEmpty()) log.append(settingsProblem);
    // Nothing requests this stop: the signal handlers are installed only in execute, after a dry
    // run has branched off, so Ctrl-C ends a dry run in the system's default way.
    StopToken stop;
    // The first argument is false whatever the command line said; --yes is not passed on to a dry
    // run.
    CliHost host(false, err);
    JobContext ctx{*run.form, log, stop, app, run.job->button, &host};
    const QStringList steps = run.job->dryRun(ctx);
    for (const QString& line : steps) out(line);
    // The exit code follows refused, as for a real run, and not whether there were steps: an empty
    // plan that was not refused gives 0.
    return ctx.refused ? 1 : 0;
}

int execute(PreparedRun& run) {
    const JobSpec& spec = *run.job;
    Form& form = *run.form;
    AppContext app;
    QString settingsProblem;
    prepareApp(app, &settingsProblem);
    if (run.dryRun) return dryRun(run, app, settingsProblem);

    std::unique_ptr<BoxLog> log;
    if (spec.window == QLatin1String("main")) {
        // Held as a RunLog until prepareRunLog has had it, then moved into the pointer to the base
        // type that both branches share.
        auto runLog = std::make_unique<RunLog>();
        prepareRunLog(app, *runLog, QDate::currentDate());
        log = std::move(runLog);
    } else {
        log = std::make_unique<QuickLog>();
    }
    // A job with a result of its own keeps stdout for it: one line per item, easy to read in a script.
    const bool quietLog = bool(spec.result);
    log->addListener([quietLog](const QString& line) { quietLog ? err(line) : out(line); });
    // Appended after the listener is in place, so the problem is also printed.
    if (!settingsProblem.isEmpty()) log->append(settingsProblem);

    // Installed before the job starts: a signal that arrives early stays in gStop until the first
    // tick of the timer.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // form, log, app and host are all declared before job, so they are destroyed after it. Keep
    // that order, since the job is given each of them.
    CliHost host(run.yes, out);
    BackgroundJob job(spec, form, *log, app);
    job.setHost(&host);
    job.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // exchange reads and clears in one step, so one signal makes one stop request, and a
        // second Ctrl-C makes another.
        if (gStop.exchange(false)) {
            // As the stop half of the button: the caption goes back at once, the job ends at its next check.
            if (spec.toggle && job.running()) form.setText(spec.button, spec.startCaption);
            job.requestStop();
        }
        // quit() has no effect before exec() has begun. Called from the timer it always finds the
        // loop running, even when the job was over before the loop started.
        if (!job.running()) QCoreApplication::quit();
    });
    // The timer only ticks inside exec(), so a signal or the job's end is noticed about 20 ms late
    // at most when the main thread is idle.
    poll.start(20);
    QCoreApplication::exec();
    // The worker must have ended before the form is read below for the results and the printed
    // controls.
    job.join();
    if (spec.result)
        for (const QString& line : spec.result(form)) out(line);
    for (const QString& name : run.printed) out(name + QLatin1Char('=') + printedValue(form, name));
    // Only a refusal gives 1; a job stopped by a signal still ends with 0, as the usage promises.
    return job.refused() ? 1 : 0;
}

int runCommand(const QStringList& args) {
    QString problem;
    const std::optional<RunArguments> parsed = parseRun(args, &problem);
    if (!parsed) return usage(problem);
    std::unique_ptr<PreparedRun> run = prepareRun(*parsed, jobRegistry(), &problem);
    if (!run) return usage(problem);
    return execute(*run);
}

int listCommand(const QStringList& args) {
    if (!args.isEmpty()) return usage(QStringLiteral("list takes no arguments"));
    // The description and the tab before it are left out when there is none, so a line has three
    // or four columns.
    for (const JobSpec& j : jobRegistry().jobs())
        if (j.headless)
            out(j.name + QLatin1Char('\t') + j.window + QLatin1Char('\t') + j.button +
                (j.description.isEmpty() ? QString() : QLatin1Char('\t') + j.description));
    return 0;
}

int controlsCommand(const QStringList& args) {
    if (args.isEmpty()) return usage(QStringLiteral("controls needs the job's name"));
    QString problem;
    // The name is taken as typed, without jobToRun: "controls undo" shows the controls of undo
    // itself, never those of undo-run.
    const JobSpec* spec = headlessJob(jobRegistry(), args[0], args[0], &problem);
    if (!spec) return usage(problem);
    if (args.size() > 1) return usage(QStringLiteral("controls takes only the job's name"));
    for (const JobControl& c : jobControls(*spec))
        out(c.name + QLatin1Char('\t') + controlKindName(c.kind) + QLatin1Char('\t') + escapeControls(c.defaultValue) +
            QLatin1Char('\t') + c.label);
    return 0;
}

int historyCommand(const QStringList& args) {
    if (!args.isEmpty()) return usage(QStringLiteral("history takes no arguments"));
    AppContext app;
    // The listing needs only the paths, so unlike a run it loads neither the service settings nor
    // the image counter.
    initAppContext(app, QCoreApplication::applicationDirPath());
    for (const journal::RunInfo& run : journal::listRuns(journal::journalFolder(app)))
        out(QStringList{run.id, run.job, run.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        run.folders.join(QLatin1Char('|')), QString::number(run.steps), journal::runState(run)}
                .join(QLatin1Char('\t')));
    return 0;
}

// The usage's last lines, above the list of service variables.
constexpr char kUsageEnd[] =
    "  Ctrl-C (SIGINT) or SIGTERM stops the job as its stop button would; exit code 0.\n"
    "  Exit codes: 0 when the job ran, 1 when it refused to start (a folder or service not set,\n"
    "              a folder missing), 2 for bad usage.\n"
    "  Environment: ZELVOR_DATA_ROOT is the data root; ZELVOR_<KEY> sets a service setting or key\n"
    "              over the settings file:";

const QString kUndoJob = QStringLiteral("undo");
const QString kUndoRunJob = QStringLiteral("undo-run");
}  // namespace

const QList<Command>& commands() {
    using L = QStringList;
    // Built once, on the first call. usageText() reads this table, so an entry may call it only
    // from its run function, never while the table is being built. Each synopsis and each help
    // item needs at least one line, because usageText() takes the first of both unasked; help
    // itself may be missing.
    static const QList<Command> table{
        {.names = {"list"},
         .synopsis = {"list"},
         .help = {{"list", {"names the jobs: name, window, start button, what it does."}}},
         .run = listCommand},
        {.names = {"controls"},
         .synopsis = {"controls JOB"},
         .help = {{"controls", {"lists the controls the job reads: name, kind, default, the label beside it."}}},
         .run = controlsCommand},
        {.names = {"run"},
         .synopsis = {"run JOB [--set CONTROL=VALUE]... [--set-file CONTROL=FILE]... [--yes]",
                      "[--print CONTROL]... [--dry-run]"},
         .help = {{"--set",
                   {"fills a control of the job's window: \\n is a line break, \\\\ a backslash;",
                    "check and radio boxes take 真/假, true/false or 1/0."}},
                  {"--set-file", {"fills a control with the text of a UTF-8 file (at most 16 MB)."}},
                  {"--yes", {"answers the job's questions OK (without it: Cancel); each question is printed."}},
                  {"--print",
                   {"after the job, prints CONTROL=value (line breaks as \\n, check and radio",
                    "boxes as 真/假, report lists as cells joined by tabs, rows by \\n)."}},
                  {"--dry-run",
                   {"prints the steps the job would take (move, from, to / replace, path / trash,",
                    "path / delete, path; tab-separated) and touches nothing; only for jobs that",
                    "move files (exit code 2 for the others)."}}},
         .run = runCommand},
        {.names = {"history"},
         .synopsis = {"history"},
         .help = {{"history",
                   {"lists the runs of those jobs, newest first: id, job, time, folders, steps, state;",
                    "undo-last undoes the newest, undo-run --set 编辑框_撤销记录=ID the one named.",
                    "run undo is the AI rename's undo, but given 编辑框_撤销记录 (by --set or",
                    "--set-file) it is undo-run."}}},
         .run = historyCommand},
        {.names = {"update-check"},
         .synopsis = {"update-check [--yes]   (the same as: run update-check [--yes])"},
         .run = [](const QStringList& args) { return runCommand(L{QStringLiteral("update-check")} + args); }},
        {.names = {"--help", "-h"},
         .synopsis = {"--help"},
         .programOption = true,
         .help = {{"--help, -h", {"prints this text."}}},
         .run =
             [](const QStringList&) {
                 // Asked for, so it goes to stdout with code 0; the same text after a mistake goes
                 // to stderr with code 2.
                 std::fputs(usageText().toUtf8().constData(), stdout);
                 return 0;
             }},
        {.names = {"--version"},
         .synopsis = {"--version"},
         .programOption = true,
         .help = {{"--version", {"prints the version."}}},
         .run =
             [](const QStringList&) {
                 // The temporary objects live until the whole statement ends, so the pointer stays
                 // valid while printf reads it.
                 std::printf("zelvor-cli %s\n", AppContext().version.toUtf8().constData());
                 return 0;
             }},
    };
    return table;
}

QString usageText() {
    QStringList lines;
    const auto usageLine = [&lines](const QString& text) {
        // Both beginnings are 18 characters wide, so the commands line up under each other; the
        // width is used again as a number for the continued lines below.
        lines << (lines.isEmpty() ? QStringLiteral("usage: zelvor-cli ") : QStringLiteral("       zelvor-cli ")) + text;
    };
    QStringList options;
    for (const Command& c : commands()) {
        // Options of the program itself get no line each; they are collected for one last line,
        // "--help | --version".
        if (c.programOption) {
            options << c.synopsis.first();
            continue;
        }
        usageLine(c.synopsis.first());
        // A line that continues a synopsis starts under its first option.
        const QString under(18 + c.synopsis.first().indexOf(QLatin1Char('[')), QLatin1Char(' '));
        // For run the bracket stands at 8, so its second line starts after 18 + 8 = 26 blanks. A
        // command with a continued synopsis needs a "[" in its first line for this to line up.
        for (const QString& more : c.synopsis.mid(1)) lines << under + more;
    }
    usageLine(options.join(QStringLiteral(" | ")));
    // 14 is the two blanks before a term plus the 12 it is padded to. Padding never shortens, so a
    // term of more than 11 characters would touch its text.
    const QString indent(14, QLatin1Char(' '));
    for (const Command& c : commands())
        for (const HelpItem& item : c.help) {
            lines << QStringLiteral("  ") + item.term.leftJustified(12) + item.lines.first();
            for (const QString& more : item.lines.mid(1)) lines << indent + more;
        }
    lines << QString::fromUtf8(kUsageEnd).split(QLatin1Char('\n'));
    // The plain settings, then the secrets, wrapped to lines of at most 100 characters.
    QStringList names;
    // Two passes over the same settings put the secrets last without sorting: within each group
    // the order of serviceSettings() stays.
    for (const bool secret : {false, true})
        for (const settings::Setting& s : settings::serviceSettings())
            if (s.secret() == secret) names << settings::envName(s.key);
    QString line;
    for (const QString& name : names) {
        if (!line.isEmpty() && indent.size() + line.size() + name.size() + 2 > 100) {
            lines << indent + line + QLatin1Char(',');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(", ")) + name;
    }
    lines << indent + line + QLatin1Char('.');
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

int runCommandLine(const QStringList& args) {
    if (args.isEmpty()) return usage({});
    for (const Command& c : commands())
        if (c.names.contains(args.first())) return c.run(args.mid(1));
    return usage(QStringLiteral("unknown command"));
}

// Looks only at the form of the arguments. Whether the job and the controls exist, and whether a
// file can be read, is left to prepareRun.
std::optional<RunArguments> parseRun(const QStringList& args, QString* problem) {
    if (args.isEmpty()) {
        *problem = QStringLiteral("run needs the job's name");
        return std::nullopt;
    }
    RunArguments run;
    run.job = args[0];
    for (int i = 1; i < args.size(); ++i) {
        const QString& flag = args[i];
        if (flag == QLatin1String("--yes")) {
            run.yes = true;
            continue;
        }
        if (flag == QLatin1String("--dry-run")) {
            run.dryRun = true;
            continue;
        }
        const bool known =
            flag == QLatin1String("--set") || flag == QLatin1String("--set-file") || flag == QLatin1String("--print");
        if (!known) {
            *problem = QStringLiteral("unknown option '%1'").arg(flag);
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            *problem = QStringLiteral("%1 needs a value").arg(flag);
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like: "--print --yes" asks for a control
        // named "--yes" and does not set yes.
        const QString arg = args[++i];
        if (flag == QLatin1String("--print")) {
            run.printed << arg;
            continue;
        }
        // Only the first "=" separates, so "box=a=b" gives box the value "a=b". "box=" is allowed
        // and gives an empty value; "=x" and a text without "=" are refused.
        const int eq = arg.indexOf(QLatin1Char('='));
        const bool fromFile = flag == QLatin1String("--set-file");
        if (eq <= 0) {
            *problem = QStringLiteral("expected %1 CONTROL=%2, got '%3'")
                           .arg(flag, fromFile ? QStringLiteral("FILE") : QStringLiteral("VALUE"), arg);
            return std::nullopt;
        }
        // A file's path is kept as typed, without unescape, so its backslashes need no doubling.
        // The file itself is read later, in prepareRun.
        run.fills.append({arg.left(eq), fromFile ? arg.mid(eq + 1) : unescape(arg.mid(eq + 1)), fromFile});
    }
    return run;
}

QString jobToRun(const RunArguments& run) {
    if (run.job != kUndoJob) return run.job;
    // It is enough that the box is named: even an empty value for it selects undo-run.
    for (const RunArguments::Fill& fill : run.fills)
        if (fill.control == windows::quickWindow::kUndoIdBox) return kUndoRunJob;
    return run.job;
}

namespace {
void collectFolderBoxes(const Layout& l, QSet<QString>& out) {
    if (l.kind == Layout::Kind::Control && l.drop == Layout::Drop::Folder) out.insert(l.name);
    for (const Layout& c : l.children) collectFolderBoxes(c, out);
}

// The boxes of a window that take a folder: those a picker fills and those a folder may be dropped on.
QSet<QString> folderBoxes(const QString& window) {
    // A set, because the same box can be both a picker's target and a place to drop a folder.
    QSet<QString> boxes;
    for (const ToolModule* tool : windowTools(window)) {
        for (const FolderPick& p : tool->pickers) boxes.insert(p.target);
        collectFolderBoxes(tool->page, boxes);
    }
    return boxes;
}

// A folder named on the command line is where the shell stands; the window, which stands nowhere a
// person chose, takes only full paths.
QString commandLineFolder(const QString& value) {
    const QString t = value.trimmed();
    if (t.isEmpty() || t.startsWith(u'~') || t.contains(QStringLiteral("://")) ||
        t.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) || QDir::isAbsolutePath(t))
        return value;
    // In /data/in, "../out" becomes "/data/out". Only a relative path is trimmed and cleaned this
    // way; an empty text, an address, one starting with "~" or a full path is returned exactly as
    // given.
    return QDir::cleanPath(QDir::current().absoluteFilePath(t));
}
}  // namespace

std::unique_ptr<PreparedRun> prepareRun(const RunArguments& run, const JobRegistry& registry, QString* problem) {
    // Cleared first because the loop below takes an empty *problem as success; a text left from an
    // earlier call would make each value look wrong.
    problem->clear();
    const JobSpec* spec = headlessJob(registry, jobToRun(run), run.job, problem);
    if (!spec) return nullptr;
    if (run.dryRun && !spec->dryRun) {
        *problem = QStringLiteral("the job '%1' has no dry run (only jobs that move files have one)").arg(run.job);
        return nullptr;
    }
    auto prepared = std::make_unique<PreparedRun>();
    prepared->job = spec;
    prepared->form = std::make_unique<Form>(controlsForWindow(spec->window));
    prepared->yes = run.yes;
    prepared->dryRun = run.dryRun;
    Form& form = *prepared->form;
    // Sets the message and gives back nullptr, so that both loops can report an unknown control in
    // one statement.
    const auto unknown = [&](const QString& name) {
        *problem = QStringLiteral("the %1 window has no control '%2'").arg(spec->window, name);
        return nullptr;
    };
    // Checked now and not when printing, so a misspelt name is found before the job has done any
    // work.
    for (const QString& name : run.printed) {
        if (!form.has(name)) return unknown(name);
        prepared->printed << name;
    }
    const QSet<QString> folders = folderBoxes(spec->window);
    // Filled in the order of the command line, so when a control is named twice the later value
    // stands.
    for (const RunArguments::Fill& fill : run.fills) {
        if (!form.has(fill.control)) return unknown(fill.control);
        // After a failed read the value is empty and *problem is set. The folder step passes an
        // empty text through, the control is not filled, and the function returns without a run,
        // dropping the partly filled form.
        QString value = fill.fromFile ? readSetFile(fill.value, problem) : fill.value;
        if (folders.contains(fill.control)) value = commandLineFolder(value);
        if (problem->isEmpty()) *problem = setControl(form, fill.control, value);
        if (!problem->isEmpty()) return nullptr;
    }
    return prepared;
}

}  // namespace cli
