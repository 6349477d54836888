// Start-up of the two programs next to a Qt hello of the same kind, measured by one probe for both sides:
// `zelvor-cli list` against a QCoreApplication that prints a line (exec to exit), and the main window of
// `zelvor` against a QWidget shown by a QApplication (exec to the MapNotify of its window on the X display,
// seen by this program's own X connection). Each round runs both sides several times, alternating, the
// order of the sides swapped every round; the figure is the median of the per-round ratios (ours / hello,
// the target at most 3) beside each side's resident memory (peak RSS at exit for the command line, RSS at
// the window's map for the windows).
// Usage (under a display, e.g. xvfb-run -a): bench_startup [rounds=7] [runs per round=5] [cli|gui|all]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "bench_common.h"

namespace {

struct Sample {
    double ms = 0;
    double rssMb = 0;
};

std::vector<char*> argvOf(std::vector<QByteArray>& args) {
    std::vector<char*> out;
    for (QByteArray& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

// The child's output goes nowhere: printing to a terminal is not start-up.
pid_t spawn(std::vector<QByteArray> args) {
    std::vector<char*> argv = argvOf(args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// A command from exec to exit, and its peak resident memory.
std::optional<Sample> runToExit(const std::vector<QByteArray>& args) {
    QElapsedTimer t;
    t.start();
    const pid_t pid = spawn(args);
    if (pid < 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return Sample{t.nsecsElapsed() / 1e6, usage.ru_maxrss / 1024.0};
}

double rssMbOf(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Watches the display's top-level windows: a MapNotify of the root's children ends a window's start-up.
class MapProbe {
   public:
    MapProbe() {
        int screenNumber = 0;
        c_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c_)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, it.data->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
        ok_ = true;
    }
    ~MapProbe() {
        if (c_) xcb_disconnect(c_);
    }
    bool ok() const { return ok_; }

    // The program from exec to the map of its first top-level window (never an override-redirect one),
    // with its resident memory then; it is ended after.
    std::optional<Sample> timeToMap(const std::vector<QByteArray>& args) {
        drain();
        QElapsedTimer t;
        t.start();
        const pid_t pid = spawn(args);
        if (pid < 0) return std::nullopt;
        std::optional<Sample> sample;
        while (!sample && t.elapsed() < 20000) {
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, 100);
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                    !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect && !sample)
                    sample = Sample{t.nsecsElapsed() / 1e6, rssMbOf(pid)};
                ::free(e);
            }
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(20000);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        return sample;
    }

   private:
    void drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) ::free(e);
    }
    xcb_connection_t* c_ = nullptr;
    bool ok_ = false;
};

using Measure = std::function<std::optional<Sample>(const std::vector<QByteArray>&)>;

bool compare(const char* name, const Measure& measure, const std::vector<QByteArray>& ours,
             const std::vector<QByteArray>& hello, int rounds, int runs) {
    std::printf("\n%s\n", name);
    for (int warm = 0; warm < 2; ++warm)
        if (!measure(ours) || !measure(hello)) {
            std::printf("  a side did not run (%s / %s)\n", ours[0].constData(), hello[0].constData());
            return false;
        }
    std::vector<double> ratios, oursMs, helloMs, oursRss, helloRss;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> o, h;
        for (int r = 0; r < runs; ++r)
            for (int side = 0; side < 2; ++side) {
                const bool oursNow = (side == 0) == (round % 2 == 0);
                const std::optional<Sample> s = measure(oursNow ? ours : hello);
                if (!s) {
                    std::printf("  a run failed\n");
                    return false;
                }
                (oursNow ? o : h).push_back(s->ms);
                (oursNow ? oursRss : helloRss).push_back(s->rssMb);
            }
        const double mo = median(o), mh = median(h);
        oursMs.push_back(mo);
        helloMs.push_back(mh);
        ratios.push_back(mo / mh);
        std::printf("  round %d: ours %.1f ms, hello %.1f ms, ratio %.2f, load %s\n", round + 1, mo, mh, mo / mh,
                    qPrintable(loadText()));
    }
    const double ratio = median(ratios);
    std::printf("  ours  median %.1f ms, RSS %.1f MB\n", median(oursMs), median(oursRss));
    std::printf("  hello median %.1f ms, RSS %.1f MB\n", median(helloMs), median(helloRss));
    std::printf("  ratio ours / hello: median %.2f (rounds:%s), target <= 3: %s\n", ratio,
                qPrintable(roundsText(ratios)), ratio <= 3 ? "met" : "MISSED");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 7;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const QString which = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("all");
    // The programs beside this one: build/bench/ and build/src/.
    const QString bench = QCoreApplication::applicationDirPath();
    const QByteArray src = QFile::encodeName(QDir::cleanPath(bench + QStringLiteral("/../src")));
    // A home, data root and settings of their own: the user's are neither read nor written.
    QTemporaryDir home;
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "ZELVOR_DATA_ROOT"})
        ::setenv(var, QFile::encodeName(home.filePath(QString::fromLatin1(var))).constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()).constData(), 1);
    std::printf("load average at start: %s\n", qPrintable(loadText()));
    bool ok = true;
    if (which == "all" || which == "cli")
        ok = compare("zelvor-cli list (exec to exit) vs a QCoreApplication hello", runToExit, {src + "/zelvor-cli", "list"},
                     {QFile::encodeName(bench + QStringLiteral("/bench_hello_core"))}, rounds, runs) &&
             ok;
    if (which == "all" || which == "gui") {
        MapProbe probe;
        if (!probe.ok()) {
            std::printf("no X display: run under xvfb-run -a\n");
            return 1;
        }
        ok = compare("zelvor main window (exec to MapNotify) vs a Qt hello window",
                     [&probe](const std::vector<QByteArray>& args) { return probe.timeToMap(args); },
                     {src + "/zelvor"}, {QFile::encodeName(bench + QStringLiteral("/bench_hello_window"))}, rounds,
                     runs) &&
             ok;
    }
    std::printf("load average at end: %s\n", qPrintable(loadText()));
    return ok ? 0 : 1;
}
