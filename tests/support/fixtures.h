#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

namespace fx {
// Writes bytes to dir/rel, creating folders; returns the full path.
QString writeFile(const QString& path, const QByteArray& bytes = {});
QByteArray readFile(const QString& path);
bool exists(const QString& path);
// File names (relative, '/'-separated, sorted) of every file under dir.
QStringList tree(const QString& dir);
// Polls cond while dispatching events, for up to 20 seconds; its last answer.
bool eventually(const std::function<bool()>& cond);
// Path of a built program of this build (zelvor-cli) for tests that drive it.
QString toolPath(const QString& name);
// Runs a program to its end; returns stdout, fills exit code.
QByteArray run(const QString& program, const QStringList& args, int* exitCode = nullptr,
               const QStringList& extraEnv = {}, int timeoutMs = 60000);
}  // namespace fx
