#include "platform/cores.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace platform {

namespace {

#ifdef __linux__
// The CPUs of the calling thread's affinity mask; 0 when it cannot be read.
int affinityCount() {
    // A mask may name more CPUs than a cpu_set_t holds (large machines): grow the set until it fits.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return 0;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int r = sched_getaffinity(0, size, set);
        const int error = errno;
        const int count = r == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (r == 0) return count;
        if (error != EINVAL) return 0;
    }
    return 0;
}

QByteArray smallFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
}

// The CPUs a cgroup v2 quota grants ("cpu.max": quota and period in microseconds), the tightest from
// the process's own group up to the root; 0 when none is set.
int quotaCores() {
    const QByteArray groups = smallFile(QStringLiteral("/proc/self/cgroup"));
    for (const QByteArray& line : groups.split('\n')) {
        if (!line.startsWith("0::/")) continue;
        const QString root = QStringLiteral("/sys/fs/cgroup");
        QString dir = QDir::cleanPath(root + QString::fromUtf8(line.mid(3)));
        int tightest = 0;
        for (int depth = 0; depth < 64 && dir.startsWith(root); ++depth) {
            const QList<QByteArray> fields = smallFile(dir + QStringLiteral("/cpu.max")).simplified().split(' ');
            bool quotaOk = false, periodOk = false;
            const double quota = fields.value(0).toDouble(&quotaOk);
            const double period = fields.value(1).toDouble(&periodOk);
            if (quotaOk && periodOk && quota > 0 && period > 0) {
                const int cores = std::max(1, int(std::ceil(quota / period)));
                if (tightest == 0 || cores < tightest) tightest = cores;
            }
            if (dir == root) break;
            dir = QDir::cleanPath(dir + QStringLiteral("/.."));
        }
        return tightest;
    }
    return 0;
}
#endif

}  // namespace

int usableCores() {
    int n = 0;
#ifdef __linux__
    n = affinityCount();
    if (const int quota = quotaCores(); quota > 0 && (n == 0 || quota < n)) n = quota;
#endif
    if (n <= 0) n = int(std::thread::hardware_concurrency());
    return std::max(1, n);
}

}  // namespace platform
