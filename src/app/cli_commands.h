#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "shell/form.h"

class JobRegistry;
struct JobSpec;

// zelvor-cli's commands as a table: each row names its command, gives its usage line and its help,
// and parses and runs its own arguments. The usage text is made from the rows.
namespace cli {

// One item of the help: a term ("--set") and its lines, printed under each other.
struct HelpItem {
    QString term;
    QStringList lines;
};

struct Command {
    QStringList names;           // the first is the one the usage shows ("--help", then "-h")
    QStringList synopsis;        // the usage line after "zelvor-cli ", then the lines that continue it
    bool programOption = false;  // --help, --version: their usage shares one line
    QList<HelpItem> help;
    // Gets the arguments after the command's name; returns the exit code.
    std::function<int(const QStringList& args)> run;
};

const QList<Command>& commands();
QString usageText();

// The whole command line without the program's name; the exit code: 0 done, 1 the job refused to
// start, 2 bad usage (said on stderr with the usage).
int runCommandLine(const QStringList& args);

// What `run JOB ...` says, before any job is looked at.
struct RunArguments {
    struct Fill {
        QString control;
        QString value;  // for --set unescaped (\n, \\); for --set-file the file's path
        bool fromFile = false;
    };
    QString job;
    QList<Fill> fills;  // in command-line order: a later one for the same control wins
    QStringList printed;
    bool yes = false;
    bool dryRun = false;
};
// The arguments after `run`; nullopt with *problem set when they do not make a run.
std::optional<RunArguments> parseRun(const QStringList& args, QString* problem);

// The job a run starts: the one it names, but `undo` given the history's run id (编辑框_撤销记录, by
// --set or --set-file) is undo-run, the undo of that run; without it undo is the AI rename's undo.
// The help and the README say so; scripts rely on it.
QString jobToRun(const RunArguments& run);

// A run ready to start: its job and the job's window Form filled from the command line.
struct PreparedRun {
    const JobSpec* job = nullptr;
    std::unique_ptr<Form> form;
    QStringList printed;
    bool yes = false;
    bool dryRun = false;
};
// nullptr with *problem set when the job or a value cannot be used.
std::unique_ptr<PreparedRun> prepareRun(const RunArguments& run, const JobRegistry& registry, QString* problem);

}  // namespace cli
