// The rename preview over a small and a large folder against a loopback OpenAI-compatible server that
// answers at once (ai_parallel=1), beside a plain keep-alive request loop (one libcurl handle, the same
// request bodies) over the same server; the same preview with its list bound to a table as the window
// shows it; and strip-trailing over a folder of names beside a plain rename(2) loop of the same renames.
// Interleaved rounds (the order of ours and the peer flips every round), medians of the per-round
// figures, load average printed. Prints figures; exits non-zero only when a run's outcome is wrong.
//
// With --job-rounds, also the rename job and the apply of a preview over the same folders.
//
//   bench_rename [--rounds N] [--small N] [--large N] [--names N] [--window-rounds N] [--strip-rounds N]
//                [--job-rounds N]
#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/main_controls.h"
#include "bench_common.h"
#include "materials/name_tools.h"
#include "rename/rename.h"
#include "rename/rename_plan.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "support/loopback_server.h"
#include "ui/builders.h"
#include "ui/formbinding.h"

namespace {
const QString& kFolderBox = titleRename::kFolderBox;
const QString& kList = titleRename::kPlanList;
const QString kRenamable = QStringLiteral("可改名");

// An OpenAI-compatible chat server answering at once: "新" + the prompt's title. Keeps the bodies of
// the requests it was sent, so the plain loop can send the same ones.
class ChatServer {
   public:
    ChatServer() : server_([this](const fx::HttpRequest& r) { return answer(r); }) { server_.setKeepAlive(true); }
    std::string base() const { return server_.url() + "/v1"; }
    void reset() {
        server_.clear();
        std::lock_guard lock(mutex_);
        bodies_.clear();
    }
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    size_t connections() const { return server_.connectionCount(); }

   private:
    fx::HttpResponse answer(const fx::HttpRequest& r) {
        {
            std::lock_guard lock(mutex_);
            bodies_.push_back(r.body);
        }
        const auto request = nlohmann::json::parse(r.body, nullptr, false);
        std::string prompt;
        if (request.is_object() && request.contains("messages"))
            prompt = request["messages"][0].value("content", std::string());
        const std::string title = promptTitle(prompt);
        const nlohmann::json body = {{"choices", {{{"message", {{"role", "assistant"}, {"content", "新" + title}}}}}}};
        return {200, {{"Content-Type", "application/json"}}, body.dump()};
    }

    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
    fx::LoopbackServer server_;
};

// count empty files in folder, named after pattern and their number.
void addFiles(const QString& folder, int count, const char* pattern) {
    for (int i = 0; i < count; ++i) {
        const QByteArray path = QFile::encodeName(folder + u'/' + QString::asprintf(pattern, i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
}

// folder made anew with count empty files.
void makeFiles(const QString& folder, int count, const char* pattern) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    addFiles(folder, count, pattern);
}

// A run of the preview or the rename over folder under root: files made anew, the server's bodies
// cleared, app pointed at the server, the form's folder box set.
void setUpRun(const QString& root, const QString& folder, ChatServer& server, int files, AppContext& app, Form& form) {
    makeFiles(folder, files, "视频标题%05d.mp4");
    server.reset();
    useChatServer(app, root, server.base(), 1);
    form.setText(kFolderBox, folder);
}

// Every row shown, and renamable (the names are all new and all different).
bool previewShown(const Form& form, int files) {
    const QList<QStringList> rows = form.rows(kList);
    if (rows.size() != files) return false;
    for (const QStringList& r : rows)
        if (r.value(3) != kRenamable || !r.value(2).startsWith(QStringLiteral("新"))) return false;
    return true;
}

struct Preview {
    double ms = 0;
    bool ok = false;
    std::vector<std::string> bodies;
};

// The preview as zelvor-cli and the window's button run it: JobContext + Form, on this thread.
Preview previewRun(const QString& root, ChatServer& server, int files) {
    const QString folder = root + QStringLiteral("/素材");
    AppContext app;
    Form form{mainWindowControls()};
    setUpRun(root, folder, server, files, app, form);
    NullLog log;
    StopToken stop;
    JobContext ctx{form, log, stop, app, titleRename::kPreviewButton};
    QElapsedTimer t;
    t.start();
    renamePreviewJob(ctx, titleRename::mainSetup());
    Preview out;
    out.ms = double(t.nsecsElapsed()) / 1e6;
    out.ok = previewShown(form, files) && QDir(folder).entryList(QDir::Files).size() == files;
    out.bodies = server.bodies();
    return out;
}

// The preview with its list bound to a table and the plan watched, as a window has them: the job on a
// worker, the time until the table shows the last row's status.
Preview windowRun(const QString& root, ChatServer& server, int files) {
    const QString folder = root + QStringLiteral("/素材");
    AppContext app;
    Form form{mainWindowControls()};
    setUpRun(root, folder, server, files, app, form);
    QTableWidget* table = ui::reportList(
        kList, {QStringLiteral("序号"), QStringLiteral("原标题"), QStringLiteral("改写后"), QStringLiteral("状态")});
    ui::editableColumn(table, 2);
    table->resize(900, 600);
    table->show();
    new FormBinding(form, table);  // the table's child, as in the window
    watchRenamePlan(form);
    QCoreApplication::processEvents();

    NullLog log;
    StopToken stop;
    std::atomic<bool> done{false};
    QElapsedTimer t;
    t.start();
    std::thread worker([&] {
        JobContext ctx{form, log, stop, app, titleRename::kPreviewButton};
        renamePreviewJob(ctx, titleRename::mainSetup());
        done = true;
    });
    const auto shown = [&] {
        const QTableWidgetItem* last = table->item(files - 1, 3);
        return done && table->rowCount() == files && last && last->text() == kRenamable;
    };
    while (!shown()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done && t.elapsed() > 600000) break;
    }
    Preview out;
    out.ms = double(t.nsecsElapsed()) / 1e6;
    worker.join();
    QCoreApplication::processEvents();
    out.ok = shown() && previewShown(form, files);
    delete table;
    return out;
}

// A job's log that keeps only the lines saying something went wrong, for a wrong outcome's report.
struct TroubleLog : LogSink {
    std::mutex mutex;
    QStringList lines;
    void append(const QString& text) override {
        if (!text.contains(QStringLiteral("失败")) && !text.contains(QStringLiteral("无法")) &&
            !text.contains(QStringLiteral("不能")) && !text.contains(QStringLiteral("跳过")) &&
            !text.contains(QStringLiteral("未改名：")))
            return;
        std::lock_guard lock(mutex);
        if (lines.size() < 5) lines << text;
    }
};

// The rename job, and the apply of a preview, over the same folder (the record written before each rename).
struct Renamed {
    double renameMs = 0, applyMs = 0;
    bool ok = false;
};
Renamed renameAndApply(const QString& root, ChatServer& server, int files) {
    const QString folder = root + QStringLiteral("/素材");
    Renamed out;
    bool ok = true;
    for (const bool apply : {false, true}) {
        AppContext app;
        Form form{mainWindowControls()};
        setUpRun(root, folder, server, files, app, form);
        TroubleLog log;
        StopToken stop;
        QElapsedTimer t;
        if (apply) {
            JobContext preview{form, log, stop, app, titleRename::kPreviewButton};
            renamePreviewJob(preview, titleRename::mainSetup());
            JobContext ctx{form, log, stop, app, titleRename::kApplyButton};
            t.start();
            applyPreviewJob(ctx, titleRename::mainSetup());
            out.applyMs = double(t.nsecsElapsed()) / 1e6;
        } else {
            JobContext ctx{form, log, stop, app, titleRename::kRenameButton};
            t.start();
            titleRewriteJob(ctx, titleRename::mainSetup());
            out.renameMs = double(t.nsecsElapsed()) / 1e6;
        }
        const QStringList left = QDir(folder).entryList(QDir::Files);
        const qsizetype renamed = left.filter(QStringLiteral("新视频标题")).size();
        if (left.size() != files + 1 || renamed != files) {
            ok = false;
            std::printf("  %s: %lld of %d renamed, %lld files there; %s\n", apply ? "apply" : "rename job",
                        (long long)renamed, files, (long long)left.size(),
                        qPrintable(log.lines.join(QStringLiteral(" | "))));
        }
    }
    out.ok = ok;
    return out;
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The same requests, one reused libcurl handle (one kept connection), nothing done with the answers.
double plainLoop(const ChatServer& server, const std::vector<std::string>& bodies, bool* ok) {
    CURL* curl = curl_easy_init();
    const std::string url = server.base() + "/chat/completions";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    QElapsedTimer t;
    t.start();
    *ok = true;
    for (const std::string& body : bodies) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK) *ok = false;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) *ok = false;
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return ms;
}

struct Strip {
    double ms = 0;
    bool ok = false;
};

const char* const kNumbered = "标题%05d_123.mp4";
const char* const kPlain = "其他%05d.mp4";

void makeStripFolder(const QString& folder, int names) {
    makeFiles(folder, names / 2, kNumbered);
    addFiles(folder, names - names / 2, kPlain);
}

bool stripped(const QString& folder, int names) {
    const QStringList left = QDir(folder).entryList(QDir::Files);
    if (left.size() != names) return false;
    for (const QString& n : left)
        if (n.endsWith(QStringLiteral("_123.mp4"))) return false;
    return true;
}

// strip-trailing as its button runs it: listing, planning, journal under the data root, log lines.
Strip stripRun(const QString& root, int names) {
    const QString folder = root + QStringLiteral("/去尾");
    makeStripFolder(folder, names);
    AppContext app;
    app.dataRoot = root + QStringLiteral("/data");
    Form form{{{nametools::kFolderBox, ControlKind::Edit, folder},
               {nametools::kTrailingSeparatorBox, ControlKind::Edit, QStringLiteral("_")}}};
    CountingLog log;
    StopToken stop;
    JobContext ctx{form, log, stop, app, {}};
    QElapsedTimer t;
    t.start();
    stripTrailingJob(ctx);
    Strip out;
    out.ms = double(t.nsecsElapsed()) / 1e6;
    // A line per rename, the tool's own last line and the run's summary.
    out.ok = stripped(folder, names) && log.lines.load() == names / 2 + 2;
    return out;
}

// rename(2) of the same files to the same names.
Strip plainRenames(const QString& root, int names) {
    const QString folder = root + QStringLiteral("/去尾-对照");
    makeStripFolder(folder, names);
    std::vector<std::pair<QByteArray, QByteArray>> renames;
    for (int i = 0; i < names / 2; ++i)
        renames.emplace_back(QFile::encodeName(folder + u'/' + QString::asprintf(kNumbered, i)),
                             QFile::encodeName(folder + u'/' + QString::asprintf("标题%05d.mp4", i)));
    QElapsedTimer t;
    t.start();
    bool ok = true;
    for (const auto& [from, to] : renames) ok = ::rename(from.constData(), to.constData()) == 0 && ok;
    Strip out;
    out.ms = double(t.nsecsElapsed()) / 1e6;
    out.ok = ok && stripped(folder, names);
    return out;
}

int argValue(const QStringList& args, const char* name, int fallback) {
    const qsizetype at = args.indexOf(QLatin1String(name));
    return at >= 0 && at + 1 < args.size() ? qMax(0, args[at + 1].toInt()) : fallback;
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const QStringList args = qapp.arguments();
    const int rounds = argValue(args, "--rounds", 5), small = qMax(1, argValue(args, "--small", 1000)),
              large = qMax(1, argValue(args, "--large", 5000)), names = qMax(2, argValue(args, "--names", 10000)),
              windowRounds = argValue(args, "--window-rounds", rounds),
              stripRounds = argValue(args, "--strip-rounds", rounds), jobRounds = argValue(args, "--job-rounds", 0);
    clearServiceEnvironment();
    curl_global_init(CURL_GLOBAL_DEFAULT);

    QTemporaryDir tmp;
    if (!tmp.isValid()) return 2;
    ChatServer server;
    bool allOk = true;

    if (rounds > 0) {
        std::printf("rename preview, ai_parallel=1, a loopback server answering at once; load %s\n",
                    qPrintable(loadText()));
        std::printf("%6s %10s %10s %10s %10s %12s %12s   (ms; small %d files, large %d)\n", "round", "ours small",
                    "ours large", "loop small", "loop large", "large/small", "ours/loop", small, large);
    }
    std::vector<double> growth, againstLoop, perFile;
    std::vector<std::string> bodiesOne, bodiesFive;  // what the first round sent; the same files every round
    for (int r = 0; r < rounds; ++r) {
        Preview one, five;
        double loopOne = 0, loopFive = 0;
        bool loopOk = true, ok1 = true, ok5 = true;
        const auto ours = [&] {
            if (r % 4 < 2) {
                one = previewRun(tmp.path(), server, small);
                five = previewRun(tmp.path(), server, large);
            } else {
                five = previewRun(tmp.path(), server, large);
                one = previewRun(tmp.path(), server, small);
            }
            if (bodiesOne.empty()) bodiesOne = one.bodies, bodiesFive = five.bodies;
        };
        const auto loop = [&] {
            loopOne = plainLoop(server, bodiesOne, &ok1);
            loopFive = plainLoop(server, bodiesFive, &ok5);
        };
        inTurn(r, ours, loop);
        loopOk = ok1 && ok5 && five.bodies == bodiesFive && one.bodies == bodiesOne &&
                 bodiesFive.size() == size_t(large) && bodiesOne.size() == size_t(small);
        if (!one.ok || !five.ok || !loopOk) allOk = false;
        growth.push_back(five.ms / one.ms);
        againstLoop.push_back(five.ms / loopFive);
        perFile.push_back(five.ms / large);
        std::printf("%6d %10.0f %10.0f %10.0f %10.0f %12.2f %12.2f%s\n", r + 1, one.ms, five.ms, loopOne, loopFive,
                    five.ms / one.ms, five.ms / loopFive, one.ok && five.ok && loopOk ? "" : "  WRONG OUTCOME");
        std::fflush(stdout);
    }
    if (rounds > 0)
        std::printf(
            "median over %d rounds: time(%d)/time(%d) %.2f, ours/loop at %d files %.2f (%.3f ms a file); "
            "load %s\n",
            rounds, large, small, median(growth), large, median(againstLoop), median(perFile), qPrintable(loadText()));

    if (windowRounds > 0) {
        std::printf("\nthe same preview, its list bound to a table and the plan watched (offscreen window); load %s\n",
                    qPrintable(loadText()));
        std::printf("%6s %10s %10s %12s   (ms; small %d files, large %d)\n", "round", "small", "large", "large/small",
                    small, large);
        std::vector<double> windowGrowth, windowLarge;
        for (int r = 0; r < windowRounds; ++r) {
            Preview one, five;
            inTurn(
                r, [&] { one = windowRun(tmp.path(), server, small); },
                [&] { five = windowRun(tmp.path(), server, large); });
            if (!one.ok || !five.ok) allOk = false;
            windowGrowth.push_back(five.ms / one.ms);
            windowLarge.push_back(five.ms);
            std::printf("%6d %10.0f %10.0f %12.2f%s\n", r + 1, one.ms, five.ms, five.ms / one.ms,
                        one.ok && five.ok ? "" : "  WRONG OUTCOME");
            std::fflush(stdout);
        }
        std::printf("median over %d rounds: %d files %.0f ms, time(%d)/time(%d) %.2f; load %s\n", windowRounds, large,
                    median(windowLarge), large, small, median(windowGrowth), qPrintable(loadText()));
    }

    if (jobRounds > 0) {
        std::printf(
            "\nthe rename job and the apply of a preview (renames, covers looked for, the record saved before "
            "each rename); load %s\n",
            qPrintable(loadText()));
        std::printf("%6s %12s %12s %12s %12s   (ms; small %d files, large %d)\n", "round", "rename small",
                    "rename large", "apply small", "apply large", small, large);
        std::vector<double> renameGrowth, applyGrowth;
        for (int r = 0; r < jobRounds; ++r) {
            Renamed one, five;
            inTurn(
                r, [&] { one = renameAndApply(tmp.path(), server, small); },
                [&] { five = renameAndApply(tmp.path(), server, large); });
            if (!one.ok || !five.ok) allOk = false;
            renameGrowth.push_back(five.renameMs / one.renameMs);
            applyGrowth.push_back(five.applyMs / one.applyMs);
            std::printf("%6d %12.0f %12.0f %12.0f %12.0f%s\n", r + 1, one.renameMs, five.renameMs, one.applyMs,
                        five.applyMs, one.ok && five.ok ? "" : "  WRONG OUTCOME");
            std::fflush(stdout);
        }
        std::printf("median time(%d)/time(%d) over %d rounds: rename job %.2f, apply %.2f; load %s\n", large, small,
                    jobRounds, median(renameGrowth), median(applyGrowth), qPrintable(loadText()));
    }

    if (stripRounds > 0) {
        std::printf("\nstrip-trailing, %d names (%d renames), journal and log lines included; load %s\n", names,
                    names / 2, qPrintable(loadText()));
        std::printf("%6s %10s %14s %8s\n", "round", "ours ms", "rename(2) ms", "ratio");
        std::vector<double> ratios;
        for (int r = 0; r < stripRounds; ++r) {
            Strip ours, plain;
            inTurn(
                r, [&] { ours = stripRun(tmp.path(), names); }, [&] { plain = plainRenames(tmp.path(), names); });
            if (!ours.ok || !plain.ok) allOk = false;
            ratios.push_back(ours.ms / plain.ms);
            std::printf("%6d %10.0f %14.0f %8.2f%s\n", r + 1, ours.ms, plain.ms, ours.ms / plain.ms,
                        ours.ok && plain.ok ? "" : "  WRONG OUTCOME");
            std::fflush(stdout);
        }
        std::printf("median ratio ours/rename(2) %.2f over %d rounds; load %s\n", median(ratios), stripRounds,
                    qPrintable(loadText()));
    }
    curl_global_cleanup();
    return allOk ? 0 : 1;
}
