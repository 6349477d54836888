#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace fx {
// Writes bytes to dir/rel, creating folders; returns the full path.
QString writeFile(const QString& path, const QByteArray& bytes = {});
QByteArray readFile(const QString& path);
// A small picture of one colour, encoded in format ("JPG", "PNG", "BMP").
QByteArray pictureBytes(const char* format, Qt::GlobalColor color = Qt::red, int width = 6, int height = 4);
// The JPEG with its frame header made to name another size: a few hundred bytes that claim any number
// of pixels. Empty when the data has no frame header.
QByteArray jpegClaimingSize(QByteArray jpeg, int width, int height);
bool exists(const QString& path);
// File names (relative, '/'-separated, sorted) of every file under dir.
QStringList tree(const QString& dir);
// Path of a built program of this build (zelvor-cli) for tests that drive it.
QString toolPath(const QString& name);
// Runs a program to its end; returns stdout, fills exit code.
QByteArray run(const QString& program, const QStringList& args, int* exitCode = nullptr,
               const QStringList& extraEnv = {}, int timeoutMs = 60000);

// Polls cond while dispatching events, for at most ms: a test waits with a bound, never on a sleep.
// The result of the last poll.
bool eventually(const std::function<bool()>& cond, int ms = 20000);

// Removes every ZELVOR_* variable from this process and so from the programs it starts: a user's
// exported service settings must not reach a test that did not set them.
void clearServiceEnv();
// Clears the service variables before the tests of a program run. Register once per test file:
//   static auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fx::NoServiceEnv);
struct NoServiceEnv : ::testing::Environment {
    void SetUp() override { clearServiceEnv(); }
};
// Sets an environment variable for a scope and restores what was there before.
class EnvVar {
   public:
    EnvVar(const char* name, const QString& value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

   private:
    QByteArray name_;
    std::optional<QByteArray> before_;
};
}  // namespace fx
