#pragma once

#include <QString>
#include <QStringList>

// External programs. Output is decoded from the locale's encoding. No time-outs: callers wait.
// A running child is never killed by a job's stop request, and none is left as a zombie.

// Starts the command line (no shell); with wait, returns when it has ended. True when started.
bool RunProgram(const QString& commandLine, bool wait = false, int showMode = 2);
// Runs through /bin/sh -c; stdout and stderr merged in the order written.
QString RunShellCommand(const QString& command);
// Separate pipes; stderr appended after stdout (with "\r\n") when err == out. exitCode -1 before a run.
bool RunConsoleProgram(const QString& commandLine, QString* out, QString* err = nullptr, int* exitCode = nullptr);

// Splits a command line into program and arguments (double quotes group, as the callers quote paths).
QStringList splitCommandLine(const QString& commandLine);
