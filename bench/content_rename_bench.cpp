// 按画面内容起名: the frames of 1080p H.264 clips read in process on one core (three lit frames each,
// scaled to vision_long_side and written as the request's JPEGs) next to ffmpeg on the same core taking
// the same three frames as JPEGs, in interleaved rounds; then the rename of 100 clips with ai_parallel=4
// against a loopback server that answers after 400 ms and records every request, against the ideal
// (files / parallel x (latency + one clip's frames)). Prints figures, request sizes included; exits
// non-zero only when a run loses files or sends a request without pictures.
//
//   bench_content_rename [--rounds N] [--files N] [--latency MS]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "ai/text_provider.h"
#include "app/main_controls.h"
#include "bench_common.h"
#include "media/frames.h"
#include "rename/rename.h"
#include "rename/vision.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "support/loopback_server.h"

namespace {
constexpr int kDistinct = 5;  // distinct clips; the rest are hard links to them
constexpr int kSeconds = 12;
constexpr int kLongSide = 1024;

QString clipName(const QString& folder, int i) {
    return folder + QStringLiteral("/VID_%1.mp4").arg(i, 3, 10, QChar('0'));
}

// 1080p clips of 29.97 frames a second, a key frame every 2 s: a moving test pattern with grain.
bool makeClips(const QString& folder, int count = kDistinct) {
    QDir().mkpath(folder);
    for (int i = 0; i < std::min(count, kDistinct); ++i)
        if (!makeGrainClip(clipName(folder, i), i, QStringLiteral("1920x1080"), kSeconds, 60)) return false;
    return true;
}

struct Extraction {
    double ms = 0;   // wall
    double cpu = 0;  // CPU
    int frames = 0;
    qint64 jpegBytes = 0;
};

// Ours: the frames the content rename sends, and their JPEGs within the default bound.
Extraction ours(const QString& clip) {
    QElapsedTimer t;
    t.start();
    const double cpu = threadCpuMs();
    const vision::Pictures p = vision::clipFrames(clip, kLongSide, nullptr);
    const vision::Fitted f = vision::fitToRequest(p.images, 8 << 20, [](const QList<qint64>& sizes) {
        qint64 sum = 0;
        for (const qint64 s : sizes) sum += s;
        return sum;
    });
    Extraction e;
    e.ms = double(t.nsecsElapsed()) / 1e6;
    e.cpu = threadCpuMs() - cpu;
    e.frames = int(f.jpegs.size());
    for (const QByteArray& j : f.jpegs) e.jpegBytes += j.size();
    return e;
}

// A peer run once per frame, argsAt giving its command line for the frame at a share of the clip, each run
// writing jpeg: the wall and children's CPU time of all runs, the frames made and their bytes.
Extraction peerRuns(const QString& program, const QString& jpeg,
                    const std::function<QStringList(double share)>& argsAt) {
    QElapsedTimer t;
    t.start();
    const double cpu = childrenCpuMs();
    Extraction e;
    for (const double share : vision::kMoments) {
        if (runProgram(program, argsAt(share))) {
            ++e.frames;
            e.jpegBytes += QFileInfo(jpeg).size();
        }
    }
    e.ms = double(t.nsecsElapsed()) / 1e6;
    e.cpu = childrenCpuMs() - cpu;
    return e;
}

// The best peer for a quick picture: ffmpegthumbnailer (key frame seek and its own scaling), one run per
// frame, quality 8 (its default, about JPEG 80).
Extraction thumbnailer(const QString& clip, const QString& out) {
    const QString jpeg = out + QStringLiteral("/thumb.jpg");
    return peerRuns(QStringLiteral("ffmpegthumbnailer"), jpeg, [&](double share) {
        return QStringList{
            "-i", clip, "-o", jpeg, "-s", QString::number(kLongSide), "-t", QStringLiteral("%1%").arg(int(share * 100)),
            "-q", "8"};
    });
}

// The peer with an exact seek: ffmpeg on one thread, one run per frame, the input seek (key frame, then decoding to the
// second) and the same scaling, writing a JPEG of about the same quality.
Extraction peer(const QString& clip, const QString& out) {
    const QString jpeg = out + QStringLiteral("/peer.jpg");
    return peerRuns(QStringLiteral("ffmpeg"), jpeg, [&](double share) {
        return QStringList{"-nostdin",  "-v",
                           "error",     "-y",
                           "-threads",  "1",
                           "-ss",       QString::number(share * kSeconds, 'f', 3),
                           "-i",        clip,
                           "-frames:v", "1",
                           "-vf",       QStringLiteral("scale=%1:-2").arg(kLongSide),
                           "-q:v",      "4",
                           "-threads",  "1",
                           jpeg};
    });
}

// The vision server: a fixed latency, a name from the prompt's file name, every body's size and
// picture count kept.
class VisionServer {
   public:
    explicit VisionServer(int latencyMs)
        : latencyMs_(latencyMs), server_([this](const fx::HttpRequest& r) { return answer(r); }) {}
    std::string url() const { return server_.url() + "/v1"; }
    void reset() {
        std::lock_guard lock(mutex_);
        sizes_.clear();
        pictures_.clear();
    }
    std::vector<double> sizes() const {
        std::lock_guard lock(mutex_);
        return sizes_;
    }
    std::vector<int> pictures() const {
        std::lock_guard lock(mutex_);
        return pictures_;
    }

   private:
    fx::HttpResponse answer(const fx::HttpRequest& r) {
        int pictures = 0;
        for (size_t at = r.body.find("data:image/jpeg;base64,"); at != std::string::npos;
             at = r.body.find("data:image/jpeg;base64,", at + 1))
            ++pictures;
        const size_t a = r.body.find("VID_");
        const std::string name = a == std::string::npos ? "?" : r.body.substr(a + 4, 3);
        {
            std::lock_guard lock(mutex_);
            sizes_.push_back(double(r.body.size()));
            pictures_.push_back(pictures);
        }
        const std::string body = R"({"choices":[{"message":{"content":"彩条画面)" + name +
                                 R"("}}],"usage":{"prompt_tokens":800,"completion_tokens":8}})";
        return {200, {{"Content-Type", "application/json"}}, body, latencyMs_};
    }

    const int latencyMs_;
    mutable std::mutex mutex_;
    std::vector<double> sizes_;
    std::vector<int> pictures_;
    fx::LoopbackServer server_;
};

struct RenameRun {
    double ms = 0;
    int renamed = 0;
};

// The folder of a run: hard links to the distinct clips, made anew, so that every run renames the same.
RenameRun renameRun(const QString& root, const QString& clips, VisionServer& server, int files) {
    const QString folder = root + QStringLiteral("/素材");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) linkOrCopy(clipName(clips, i % kDistinct), clipName(folder, i));
    server.reset();
    AppContext app;
    useChatServer(app, root, server.url(), 4);
    Form form{mainWindowControls()};
    form.setText(titleRename::kFolderBox, folder);
    form.setChecked(titleRename::kContentCheck, true);
    NullLog log;
    StopToken stop;
    JobContext ctx{form, log, stop, app, titleRename::kRenameButton};
    QElapsedTimer t;
    t.start();
    titleRewriteJob(ctx, titleRename::mainSetup());
    RenameRun out;
    out.ms = double(t.nsecsElapsed()) / 1e6;
    for (const QString& n : QDir(folder).entryList(QDir::Files))
        if (n.startsWith(QStringLiteral("彩条画面"))) ++out.renamed;
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    int rounds = 5, files = 100, latency = 400;
    const QStringList args = qapp.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--files"))
            files = qMax(4, args[++i].toInt());
        else if (args[i] == QLatin1String("--latency"))
            latency = qMax(0, args[++i].toInt());
    }
    clearServiceEnvironment();
    QTemporaryDir tmp;
    if (!tmp.isValid()) return 2;
    const QString clips = tmp.path() + QStringLiteral("/clips");
    if (!makeClips(clips, kDistinct)) {
        std::printf("ffmpeg could not make the clips\n");
        return 2;
    }

    std::printf(
        "frames of %d distinct 1080p H.264 clips (%d s, key frame every 2 s), long side %d, one core; load %s\n",
        kDistinct, kSeconds, kLongSide, qPrintable(loadText()));
    std::printf("ms per clip (3 frames), wall and CPU; KB of the 3 JPEGs; ratios of CPU time\n");
    std::printf("%6s %9s %9s %9s %9s %9s %9s %8s %8s %8s %9s %9s\n", "round", "ours", "ours cpu", "thumbn.", "th. cpu",
                "ffmpeg", "ff. cpu", "ours KB", "th. KB", "ff. KB", "th./ours", "ff./ours");
    std::vector<double> oursWall, oursCpu, oursFrameCpu, thumbRatios, ffRatios;
    std::vector<std::vector<double>> clipCpu(kDistinct), clipBytes(kDistinct);
    int fewer = 0;
    for (int r = 0; r < rounds; ++r) {
        OneCore pinned;
        Extraction sum[3];  // ours, ffmpegthumbnailer, ffmpeg
        int frames = 0;
        for (int c = 0; c < kDistinct; ++c) {
            // Interleaved clip by clip, the order flipping every round.
            Extraction e[3];
            if ((r + c) % 2 == 0) {
                e[0] = ours(clipName(clips, c));
                e[1] = thumbnailer(clipName(clips, c), tmp.path());
                e[2] = peer(clipName(clips, c), tmp.path());
            } else {
                e[2] = peer(clipName(clips, c), tmp.path());
                e[1] = thumbnailer(clipName(clips, c), tmp.path());
                e[0] = ours(clipName(clips, c));
            }
            for (int k = 0; k < 3; ++k) {
                sum[k].ms += e[k].ms;
                sum[k].cpu += e[k].cpu;
                sum[k].jpegBytes += e[k].jpegBytes;
            }
            frames += e[0].frames;
            clipCpu[c].push_back(e[0].cpu);
            clipBytes[c].push_back(double(e[0].jpegBytes));
            if (e[0].frames != 3) ++fewer;
        }
        oursWall.push_back(sum[0].ms / kDistinct);
        oursCpu.push_back(sum[0].cpu / kDistinct);
        oursFrameCpu.push_back(sum[0].cpu / std::max(1, frames));
        thumbRatios.push_back(sum[1].cpu / sum[0].cpu);
        ffRatios.push_back(sum[2].cpu / sum[0].cpu);
        std::printf("%6d %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %8.1f %8.1f %8.1f %9.2f %9.2f\n", r + 1,
                    sum[0].ms / kDistinct, sum[0].cpu / kDistinct, sum[1].ms / kDistinct, sum[1].cpu / kDistinct,
                    sum[2].ms / kDistinct, sum[2].cpu / kDistinct, double(sum[0].jpegBytes) / kDistinct / 1024,
                    double(sum[1].jpegBytes) / kDistinct / 1024, double(sum[2].jpegBytes) / kDistinct / 1024,
                    sum[1].cpu / sum[0].cpu, sum[2].cpu / sum[0].cpu);
        std::fflush(stdout);
    }
    for (int c = 0; c < kDistinct; ++c)
        std::printf("  clip %d (grain %d): ours %.1f ms CPU, %.0f KB of JPEG\n", c, 8 + 4 * c, median(clipCpu[c]),
                    median(clipBytes[c]) / 1024);
    const double perClip = median(oursWall);
    std::printf(
        "median: ours %.1f ms per clip wall, %.1f ms CPU (%.1f ms CPU per frame); CPU of ffmpegthumbnailer / ours "
        "%.2f, ffmpeg / ours %.2f; clips with fewer than 3 frames: %d; load %s\n",
        perClip, median(oursCpu), median(oursFrameCpu), median(thumbRatios), median(ffRatios), fewer,
        qPrintable(loadText()));

    VisionServer server(latency);
    const double ideal = double(files) / 4 * (latency + perClip);
    std::printf("\nrename of %d clips, ai_parallel=4, %d ms per answer: ideal %.0f ms (%d / 4 x (%d + %.1f))\n", files,
                latency, ideal, files, latency, perClip);
    std::printf("%6s %12s %10s\n", "round", "ms", "/ ideal");
    std::vector<double> overIdeal;
    bool allRenamed = true, allPictures = true;
    std::vector<double> sizes;
    int most = 0, least = 3;
    for (int r = 0; r < rounds; ++r) {
        const RenameRun run = renameRun(tmp.path(), clips, server, files);
        overIdeal.push_back(run.ms / ideal);
        allRenamed = allRenamed && run.renamed == files;
        for (const int p : server.pictures()) {
            most = std::max(most, p);
            least = std::min(least, p);
            allPictures = allPictures && p > 0;
        }
        sizes = server.sizes();
        std::printf("%6d %12.0f %10.3f%s\n", r + 1, run.ms, run.ms / ideal, run.renamed == files ? "" : "  FILES LOST");
        std::fflush(stdout);
    }
    std::sort(sizes.begin(), sizes.end());
    std::printf(
        "median %.3f of the ideal over %d rounds; every clip renamed: %s; pictures per request %d-%d; load %s\n",
        median(overIdeal), rounds, allRenamed ? "yes" : "NO", least, most, qPrintable(loadText()));
    if (!sizes.empty())
        std::printf("request bodies: median %.0f KB, largest %.0f KB (bound 8192 KB)\n", median(sizes) / 1024,
                    sizes.back() / 1024);
    return allRenamed && allPictures ? 0 : 1;
}
