#include "platform/process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#ifndef Q_OS_WIN
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

#include <vector>
#endif

namespace platform {

namespace {

QString decodeLocal(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::System);
    return decoder.decode(bytes);
}

#ifndef Q_OS_WIN

// Where a child's output stream goes.
enum class Sink { Null, Pipe, SameAsStdout };

struct Child {
    pid_t pid = -1;
    int out = -1;  // read ends, -1 when not piped
    int err = -1;
};

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The program's path as exec needs it: a name without a slash is looked up in PATH (an empty entry
// is the current folder, as for the shell); empty when none is an executable file.
QByteArray programPath(const QByteArray& program) {
    if (program.contains('/')) return program;
    const QByteArray path = qgetenv("PATH");
    for (const QByteArray& dir : (path.isEmpty() ? QByteArray("/usr/local/bin:/usr/bin:/bin") : path).split(':')) {
        const QByteArray candidate = (dir.isEmpty() ? QByteArray(".") : dir) + '/' + program;
        struct stat st;
        if (::stat(candidate.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.constData(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// In the child between fork and exec: only async-signal-safe calls. Puts fd on target, also when it
// is there already (dup2 would then keep its close-on-exec flag).
bool placeFd(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

bool openOn(const char* path, int flags, int target) {
    const int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = placeFd(fd, target);
    if (fd != target) ::close(fd);
    return ok;
}

[[noreturn]] void failInChild(int reportFd) {
    const int err = errno;
    ssize_t ignored = ::write(reportFd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// Starts argv with stdin from /dev/null, in its own process group so a Ctrl+C meant for us does not
// end the child (a stopped job lets its program run to the end). The child dies with us: on Linux
// it gets SIGKILL when the thread that started it ends, which (every caller waits for its child on
// that thread) happens only when this process goes, by a kill -9 too.
bool spawn(const QStringList& args, Sink out, Sink err, Child& child) {
    if (args.isEmpty() || args.first().isEmpty()) return false;
    std::vector<QByteArray> bytes;
    for (const QString& a : args) bytes.push_back(QFile::encodeName(a));
    const QByteArray program = programPath(bytes.front());
    if (program.isEmpty()) return false;
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);

    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, report[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int* fds : {outPipe, errPipe, report}) {
            closeFd(fds[0]);
            closeFd(fds[1]);
        }
    };
    if ((out == Sink::Pipe && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
        (err == Sink::Pipe && ::pipe2(errPipe, O_CLOEXEC) != 0) || ::pipe2(report, O_CLOEXEC) != 0) {
        closeAll();
        return false;
    }

    // No signal reaches the child before its handlers are back to the defaults.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP and reserved ones
        }
        ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // we were gone before the signal was asked for
#endif
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!openOn("/dev/null", O_RDONLY, STDIN_FILENO)) failInChild(report[1]);
        const bool outOk =
            out == Sink::Pipe ? placeFd(outPipe[1], STDOUT_FILENO) : openOn("/dev/null", O_WRONLY, STDOUT_FILENO);
        if (!outOk) failInChild(report[1]);
        const bool errOk = err == Sink::Pipe           ? placeFd(errPipe[1], STDERR_FILENO)
                           : err == Sink::SameAsStdout ? placeFd(STDOUT_FILENO, STDERR_FILENO)
                                                       : openOn("/dev/null", O_WRONLY, STDERR_FILENO);
        if (!errOk) failInChild(report[1]);
        ::execve(program.constData(), argv.data(), environ);
        failInChild(report[1]);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        closeAll();
        return false;
    }
    ::setpgid(pid, pid);  // also here, so a stop right after the start finds the group
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    closeFd(report[1]);
    // The report pipe closes on exec; an errno on it means the program never ran.
    int childErr = 0;
    ssize_t n;
    do n = ::read(report[0], &childErr, sizeof childErr);
    while (n < 0 && errno == EINTR);
    closeFd(report[0]);
    if (n > 0) {
        pid_t r;
        do r = ::waitpid(pid, nullptr, 0);
        while (r < 0 && errno == EINTR);
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        return false;
    }
    child.pid = pid;
    child.out = outPipe[0];
    child.err = errPipe[0];
    for (int fd : {child.out, child.err})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

// Reads whatever is available now; false once the pipe is closed.
bool drain(int& fd, QByteArray& into) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        closeFd(fd);
        return false;
    }
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

// Collects the child's output while it runs and reaps it. The loop ends when the child has ended and
// its pipes are drained, or when a grandchild keeps a pipe open after the child ended.
int collect(Child& c, QByteArray* out, QByteArray* err) {
    int status = 0;
    bool ended = false;
    for (;;) {
        pollfd fds[2];
        int n = 0;
        if (c.out >= 0) fds[n++] = {c.out, POLLIN, 0};
        if (c.err >= 0) fds[n++] = {c.err, POLLIN, 0};
        if (n == 0) break;
        const int ready = ::poll(fds, nfds_t(n), ended ? 0 : 100);
        if (ready < 0 && errno != EINTR) break;
        if (c.out >= 0) drain(c.out, *out);
        if (c.err >= 0) drain(c.err, *err);
        if (ended) break;
        pid_t r;
        do r = ::waitpid(c.pid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == c.pid || r < 0) ended = true;
    }
    closeFd(c.out);
    closeFd(c.err);
    if (!ended) {
        pid_t r;
        do r = ::waitpid(c.pid, &status, 0);
        while (r < 0 && errno == EINTR);
    }
    return exitCodeOf(status);
}

#endif

}  // namespace

QString programFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

QStringList splitCommandLine(const QString& commandLine) {
    QStringList args;
    QString current;
    bool inQuotes = false, started = false;
    for (const QChar ch : commandLine) {
        if (ch == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            started = true;
        } else if (!inQuotes && (ch == QLatin1Char(' ') || ch == QLatin1Char('\t') || ch == QLatin1Char('\n') ||
                                 ch == QLatin1Char('\r'))) {
            if (started) args << current;
            current.clear();
            started = false;
        } else {
            current += ch;
            started = true;
        }
    }
    if (started) args << current;
    return args;
}

bool RunProgram(const QString& commandLine, bool wait, int showMode) {
    Q_UNUSED(showMode);  // windows of console programs are never shown here
    const QStringList args = splitCommandLine(commandLine);
    if (args.isEmpty()) return false;
    if (!wait) {
        // Detached: the system adopts it, so nothing is left to reap.
        QProcess p;
        p.setProgram(args.first());
        p.setArguments(args.mid(1));
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        return p.startDetached();
    }
#ifdef Q_OS_WIN
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(args.first(), args.mid(1));
    if (!p.waitForStarted(-1)) return false;
    p.waitForFinished(-1);
    return true;
#else
    Child c;
    if (!spawn(args, Sink::Null, Sink::Null, c)) return false;
    QByteArray none;
    collect(c, &none, &none);
    return true;
#endif
}

QString RunShellCommand(const QString& command) {
#ifdef Q_OS_WIN
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProgram(qEnvironmentVariable("ComSpec", QStringLiteral("cmd.exe")));
    p.setNativeArguments(QStringLiteral("/c ") + command);
    p.start();
    if (!p.waitForStarted(-1)) return {};
    p.waitForFinished(-1);
    return decodeLocal(p.readAll());
#else
    Child c;
    if (!spawn({QStringLiteral("/bin/sh"), QStringLiteral("-c"), command}, Sink::Pipe, Sink::SameAsStdout, c))
        return {};
    QByteArray out, none;
    collect(c, &out, &none);
    return decodeLocal(out);
#endif
}

bool RunConsoleProgram(const QString& commandLine, QString* out, QString* err, int* exitCode) {
    if (out) out->clear();
    if (err && err != out) err->clear();
    if (exitCode) *exitCode = -1;
    const QStringList args = splitCommandLine(commandLine);
    if (args.isEmpty()) return false;
    QByteArray o, e;
    int code = 0;
#ifdef Q_OS_WIN
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    if (!err) p.setStandardErrorFile(QProcess::nullDevice());
    p.start(args.first(), args.mid(1));
    if (!p.waitForStarted(-1)) return false;
    p.waitForFinished(-1);
    o = p.readAllStandardOutput();
    e = p.readAllStandardError();
    code = p.exitCode();
#else
    Child c;
    if (!spawn(args, Sink::Pipe, err ? Sink::Pipe : Sink::Null, c)) return false;
    code = collect(c, &o, &e);
#endif
    QString outText = decodeLocal(o);
    if (err && err == out) {
        const QString errText = decodeLocal(e);
        if (!outText.isEmpty() && !errText.isEmpty()) outText += QStringLiteral("\r\n");
        outText += errText;
    } else if (err) {
        *err = decodeLocal(e);
    }
    if (out) *out = outText;
    if (exitCode) *exitCode = code;
    return true;
}

namespace {
constexpr qsizetype kMaxLine = 64 * 1024;

// Hands over every complete line of buf (and oversized pieces), keeping the rest.
void splitLines(QByteArray& buf, const std::function<void(const QByteArray&)>& sink, bool flush) {
    qsizetype from = 0;
    for (;;) {
        const qsizetype nl = buf.indexOf('\n', from);
        if (nl < 0) break;
        QByteArray line = buf.mid(from, nl - from);
        if (line.endsWith('\r')) line.chop(1);
        if (sink) sink(line);
        from = nl + 1;
    }
    buf.remove(0, from);
    while (buf.size() > kMaxLine) {
        if (sink) sink(buf.left(kMaxLine));
        buf.remove(0, kMaxLine);
    }
    if (flush && !buf.isEmpty()) {
        if (sink) sink(buf);
        buf.clear();
    }
}
}  // namespace

ProgramResult runArguments(const QStringList& args, const ProgramWatch& watch) {
    ProgramResult result;
    if (args.isEmpty() || args.first().isEmpty()) return result;
    QByteArray outBuf, errBuf;
#ifdef Q_OS_WIN
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(args.first(), args.mid(1));
    if (!p.waitForStarted(-1)) return result;
    result.started = true;
    QElapsedTimer sinceStop;
    while (p.state() != QProcess::NotRunning) {
        p.waitForFinished(100);
        outBuf += p.readAllStandardOutput();
        errBuf += p.readAllStandardError();
        splitLines(outBuf, watch.outLine, false);
        splitLines(errBuf, watch.errLine, false);
        if (!result.stopped && watch.stopRequested && watch.stopRequested()) {
            result.stopped = true;
            sinceStop.start();
            p.terminate();
        } else if (result.stopped && sinceStop.elapsed() > watch.killAfterMs) {
            p.kill();
        }
    }
    outBuf += p.readAllStandardOutput();
    errBuf += p.readAllStandardError();
    result.exitCode = p.exitCode();
#else
    Child c;
    if (!spawn(args, Sink::Pipe, Sink::Pipe, c)) return result;
    result.started = true;
    // A process descriptor wakes the poll the moment the program ends, so a short run (one
    // screenshot) is not held up by the stop-check interval; older kernels fall back to a short nap.
#ifdef SYS_pidfd_open
    int exitFd = int(::syscall(SYS_pidfd_open, c.pid, 0));
#else
    int exitFd = -1;
#endif
    int status = 0;
    QElapsedTimer sinceStop;
    bool killed = false;
    for (;;) {
        pollfd fds[3];
        int n = 0;
        if (c.out >= 0) fds[n++] = {c.out, POLLIN, 0};
        if (c.err >= 0) fds[n++] = {c.err, POLLIN, 0};
        if (exitFd >= 0) fds[n++] = {exitFd, POLLIN, 0};
        if (n > 0)
            ::poll(fds, nfds_t(n), 100);
        else
            ::usleep(2 * 1000);
        if (c.out >= 0) drain(c.out, outBuf);
        if (c.err >= 0) drain(c.err, errBuf);
        splitLines(outBuf, watch.outLine, false);
        splitLines(errBuf, watch.errLine, false);
        pid_t r;
        do r = ::waitpid(c.pid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == c.pid || r < 0) break;
        if (!result.stopped && watch.stopRequested && watch.stopRequested()) {
            result.stopped = true;
            sinceStop.start();
            ::kill(-c.pid, SIGTERM);
        } else if (result.stopped && !killed && sinceStop.elapsed() > watch.killAfterMs) {
            killed = true;
            ::kill(-c.pid, SIGKILL);
        }
    }
    closeFd(exitFd);
    // What the program wrote before it ended; a helper it left behind may still hold the pipes.
    if (c.out >= 0) drain(c.out, outBuf);
    if (c.err >= 0) drain(c.err, errBuf);
    closeFd(c.out);
    closeFd(c.err);
    if (result.stopped) ::kill(-c.pid, SIGKILL);  // nothing of a stopped run lives on
    result.exitCode = exitCodeOf(status);
#endif
    splitLines(outBuf, watch.outLine, true);
    splitLines(errBuf, watch.errLine, true);
    return result;
}

}  // namespace platform
