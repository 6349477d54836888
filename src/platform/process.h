#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace platform {

// External programs. Output is decoded from the locale's encoding. No time-outs: callers wait.
// The Run* calls never kill a child; runArguments ends it on a stop request. None is left as a zombie,
// and none outlives the program: on Linux a child waited for here is killed when the program ends,
// also by a kill -9 (a detached one from RunProgram without wait is not).

// Starts the command line (no shell); with wait, returns when it has ended. True when started.
bool RunProgram(const QString& commandLine, bool wait = false, int showMode = 2);
// Runs through /bin/sh -c; stdout and stderr merged in the order written.
QString RunShellCommand(const QString& command);
// Separate pipes; stderr appended after stdout (with "\r\n") when err == out. exitCode -1 before a run.
bool RunConsoleProgram(const QString& commandLine, QString* out, QString* err = nullptr, int* exitCode = nullptr);

// The folder of the running program: bin/ when installed, build/src (or build/tests, build/bench) in a
// build. The program's private parts are found from here (../lib/zelvor), never by a name the
// environment could choose.
QString programFolder();

// Splits a command line into program and arguments (double quotes group, as the callers quote paths).
QStringList splitCommandLine(const QString& commandLine);

// Watching a program started from an argument list: its output lines as they come, and a stop check.
struct ProgramWatch {
    std::function<void(const QByteArray&)> outLine;  // standard output, one line at a time (no '\n')
    std::function<void(const QByteArray&)> errLine;  // standard error likewise
    std::function<bool()> stopRequested;             // polled about every 100 ms
    int killAfterMs = 3000;                          // after a polite end request, the hard one
};

struct ProgramResult {
    bool started = false;
    bool stopped = false;  // ended because stopRequested said so
    int exitCode = -1;     // 128 + signal when a signal ended it
};

// Runs args[0] with the rest as its arguments, never through a shell, and waits for it. When a stop
// is requested the program's whole process group is ended (SIGTERM, then SIGKILL after killAfterMs).
// Lines longer than 64 KiB are handed over in pieces.
ProgramResult runArguments(const QStringList& args, const ProgramWatch& watch = {});

}  // namespace platform
