// RegexHelper over a title-library sized subject with very many matches: create() and walking every
// match with its byte offset. Prints figures; never fails on them.
//
//   regex_bench [--units N] [--runs N]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_common.h"
#include "textkit/regex.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&args](const char* name, int fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int units = option("--units", 160000);
    const int runs = std::max(1, option("--runs", 5));
    const QString subject = QString::fromUtf8("字a1 ").repeated(units);

    std::vector<double> create, walk;
    for (int r = 0; r < runs; ++r) {
        textkit::RegexHelper re;
        QElapsedTimer t;
        t.start();
        re.create(QStringLiteral("\\d"), subject);
        create.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        int pos = 0;
        for (int i = 1; i <= re.matchCount(); ++i) re.matchText(i, &pos);
        walk.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("subject %lld characters, %d matches\n", static_cast<long long>(subject.size()), units);
    std::printf("%-36s %9.1f ms (median of %d)\n", "create()", median(create), runs);
    std::printf("%-36s %9.1f ms (median of %d)\n", "every match with its byte offset", median(walk), runs);
    return 0;
}
