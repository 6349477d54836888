// The mountain image set (885 small JPEGs) from a loopback HTTP/1.1 keep-alive server: our download
// job next to `wget -q -i list` over the same addresses, rounds alternating, each into a fresh folder.
// Usage: bench_imageset [rounds=5]
#include <httplib.h>
#include <stdlib.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"
#include "images/imagesets.h"

namespace {
// A few photo-like 480x270 JPEGs (about 20-40 KB), served in turn.
std::vector<std::string> pictures() {
    // The fixed seed gives the same eight pictures in each run of the program, so runs can be
    // compared.
    std::vector<std::string> out;
    QRandomGenerator rng(11);
    for (int k = 0; k < 8; ++k) {
        QImage img(480, 270, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                // One noise value, 0 to 23, goes into all three channels of the pixel. Smooth
                // gradients alone would shrink to far smaller files. & 255 wraps a channel round:
                // 250 + 10 becomes 4. k * 30 shifts the red gradient from picture to picture.
                const int n = int(rng.bounded(24));
                img.setPixel(x, y, qRgb((x + k * 30 + n) & 255, (y * 2 + n) & 255, (x + y + n) & 255));
            }
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "JPG", 80);
        out.push_back(bytes.toStdString());
    }
    return out;
}

// A folder that does not exist counts as 0, so a download that never began shows up as missing
// files.
int filesIn(const QString& folder) {
    return int(QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files).size());
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    // atoi gives 0 for text that is not a number, which becomes one round.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const ImageSet* mountains = nullptr;
    for (const ImageSet& s : imageSets())
        if (qstrcmp(s.job, "imageset-mountains") == 0) mountains = &s;
    if (!mountains) return 1;

    const std::vector<std::string> jpegs = pictures();
    httplib::Server server;
    server.set_keep_alive_max_count(100000);  // both clients may keep their connection for the whole set
    // Header and body go out in two writes: without this each answer waits for the client's delayed
    // ACK (about 40 ms), and both clients would measure only that.
    server.set_tcp_nodelay(true);
    // Runs on the server's threads and reads jpegs by reference; the vector is declared before the
    // server and is not changed once serving starts. The number picks the picture by remainder:
    // /10.jpg gets 10 % 8 = 2, the third.
    server.Get(R"(/(\d+)\.jpg)", [&jpegs](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1].str());
        res.set_content(jpegs[size_t(n) % jpegs.size()], "image/jpeg");
    });
    // Binding comes before the thread starts, so the port is known here and can go into the
    // addresses. The thread then stays in listen_after_bind until stop.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    QTemporaryDir root;
    QString list;
    // One address per line, as wget -i reads them, numbered from 1 up to and including the count.
    for (int n = 1; n <= mountains->count; ++n) list += base + QStringLiteral("/%1.jpg\n").arg(n);
    const QString listFile = root.path() + QStringLiteral("/list.txt");
    QFile lf(listFile);
    if (!lf.open(QIODevice::WriteOnly) || lf.write(list.toUtf8()) < 0) return 1;
    // Writes out what is still buffered; wget opens this file while lf is still in scope.
    lf.close();

    std::printf(
        "image set: %d JPEGs of %zu-%zu bytes from %s, %d rounds\n", mountains->count,
        std::min_element(jpegs.begin(), jpegs.end(), [](auto& a, auto& b) { return a.size() < b.size(); })->size(),
        std::max_element(jpegs.begin(), jpegs.end(), [](auto& a, auto& b) { return a.size() < b.size(); })->size(),
        qPrintable(base), rounds);
    std::printf("load average before: %s\n", qPrintable(loadText()));

    std::vector<double> ours, wget, ratios;
    bool complete = true;
    for (int round = 0; round < rounds; ++round) {
        // Ours: the job itself, as its button runs it, into a fresh program folder.
        AppContext app;
        // A folder per round keeps files of an earlier round from being found and counted again.
        app.runDir = root.path() + QStringLiteral("/ours%1").arg(round);
        app.dataRoot = app.runDir;
        QDir().mkpath(app.runDir);
        // Points the job at the loopback server through the same setting it takes its address
        // from.
        app.services.setValue(mountains->setting, base);
        Form form(ControlTable{});
        CountingLog log;
        StopToken stop;
        JobContext ctx{form, log, stop, app, mountains->button};
        QElapsedTimer t;
        // Starts after the folder and the context are made, so only the job is timed; the files
        // are counted after the time is taken.
        t.start();
        downloadImageSet(ctx, *mountains);
        const double o = double(t.nsecsElapsed()) / 1e9;
        const int made = filesIn(app.runDir + QStringLiteral("/下载/") + QString::fromUtf8(mountains->folder));

        const QString wgetDir = root.path() + QStringLiteral("/wget%1").arg(round);
        QDir().mkpath(wgetDir);
        QProcess p;
        p.setProgram(QStringLiteral("wget"));
        p.setArguments({QStringLiteral("-q"), QStringLiteral("-i"), listFile, QStringLiteral("-P"), wgetDir});
        // Restarted before the process is, so wget's time includes its start-up.
        t.restart();
        p.start();
        // Allows ten minutes instead of the default 30 seconds. A crash and a non-zero exit code
        // both count as failure.
        const bool ran = p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        const double w = double(t.nsecsElapsed()) / 1e9;
        const int fetched = filesIn(wgetDir);

        // Once false it stays false: a single short round marks the whole comparison incomplete.
        if (made != mountains->count || fetched != mountains->count || !ran) complete = false;
        ours.push_back(o);
        wget.push_back(w);
        // Both fetch the same set, so the inverse ratio of the times is the ratio of throughputs:
        // ours 0.5 s and wget 0.6 s give 1.2, and above 1 ours is faster.
        ratios.push_back(w / o);
        std::printf(
            "  round %d: ours %.3f s (%d files), wget %.3f s (%d files%s), throughput ours/wget %.2f, load %s\n",
            round + 1, o, made, w, fetched, ran ? "" : ", wget failed", w / o, qPrintable(loadText()));
    }
    // Must come before join, as it is what makes listen_after_bind return.
    server.stop();
    serving.join();

    // The median of the per-round ratios, which compares times taken close together, not the
    // quotient of the two medians.
    const double ratio = median(ratios);
    std::printf("ours median %.3f s (%.0f files/s), wget median %.3f s (%.0f files/s)\n", median(ours),
                mountains->count / median(ours), median(wget), mountains->count / median(wget));
    std::printf("median throughput ratio ours/wget %.2f (per round:", ratio);
    for (double r : ratios) std::printf(" %.2f", r);
    std::printf("), target >= 1.00: %s\n", ratio >= 1.0 && complete ? "met" : "MISSED");
    std::printf("load average after: %s\n", qPrintable(loadText()));
    // Speed does not affect the exit code: a missed target with all files present still gives 0.
    return complete ? 0 : 1;
}
