// Settings files with many keys: parse, look-ups and set, for growing key counts. The time per key
// should stay flat as the file grows. Prints figures; never fails on them.
//
//   settings_bench [--keys N]...
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "shell/settings.h"

namespace {
QByteArray makeFile(int keys) {
    QByteArray out = "[编辑框]\n";
    for (int i = 0; i < keys; ++i) out += "编辑框_" + QByteArray::number(i) + "=值" + QByteArray::number(i) + '\n';
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> counts;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == QLatin1String("--keys")) counts << args[++i].toInt();
    if (counts.isEmpty()) counts = {10'000, 40'000, 160'000};

    std::printf("%10s %12s %12s %14s\n", "keys", "parse ms", "lookup ms", "ns per key");
    for (const int n : counts) {
        const QByteArray bytes = makeFile(n);
        QElapsedTimer t;
        t.start();
        IniFile ini;
        ini.parse(bytes);
        const qint64 parseMs = t.elapsed();
        t.restart();
        qsizetype found = 0;
        for (int i = 0; i < n; ++i)
            found += ini.value(QStringLiteral("编辑框"), QStringLiteral("编辑框_") + QString::number(i)).size();
        const qint64 lookupMs = t.elapsed();
        std::printf("%10d %12lld %12lld %14.1f  (%lld chars)\n", n, static_cast<long long>(parseMs),
                    static_cast<long long>(lookupMs), double(parseMs + lookupMs) * 1e6 / n,
                    static_cast<long long>(found));
    }
    return 0;
}
