// The AI rename of 100 files against a loopback OpenAI-compatible server that takes 400 ms per
// answer: ai_parallel=4 against ai_parallel=1 in interleaved rounds (same new names, order and
// record required), then a server that answers every third request with 429 and Retry-After: 1.
// Prints figures; exits non-zero only when the runs differ or the busy run loses files.
//
//   bench_ai_batch [--rounds N] [--files N] [--latency MS]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/main_controls.h"
#include "bench_common.h"
#include "rename/rename.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "support/loopback_server.h"

namespace {
// The form control that takes the folder to rename; renameRun fills it before the job starts.
const QString kFolderBox = titleRename::kFolderBox;
const QString kRecord = QStringLiteral("改名记录.json");

// The job's log, kept; retry lines come from the request threads.
struct KeptLog : LogSink {
    // Guards lines while the job runs. renameRun reads lines without it, which holds only because
    // the job has returned by then.
    std::mutex mutex;
    QStringList lines;
    void append(const QString& text) override {
        std::lock_guard lock(mutex);
        lines << text;
    }
};

// An OpenAI-compatible chat server: "新" + the prompt's title after a fixed latency, with usage.
// When busy, every third request gets 429 with Retry-After: 1 (after the same latency).
class ChatServer {
   public:
    // The handler captures this and reads latencyMs_, busy_ and count_. server_ is declared last,
    // so it is built after them and destroyed before them.
    explicit ChatServer(int latencyMs)
        : latencyMs_(latencyMs), server_([this](const fx::HttpRequest& r) { return answer(r); }) {}
    std::string url() const { return server_.url() + "/v1"; }
    // Called before each run, so the count of thirds starts afresh: in a busy run requests 3, 6, 9
    // and so on get 429, whatever ran before.
    void reset(bool busy) {
        busy_ = busy;
        count_ = 0;
        server_.clear();
    }
    int requests() const { return count_; }

   private:
    fx::HttpResponse answer(const fx::HttpRequest& r) {
        // One atomic increment gives each request its own number even when several arrive at once.
        // The test below uses n, as count_ may have moved on by then.
        const int n = ++count_;
        if (busy_ && n % 3 == 0) return {429, {{"Retry-After", "1"}}, "{\"error\":\"busy\"}", latencyMs_};
        // With exceptions off, a body that is not JSON gives a discarded value, which is no
        // object. The prompt then stays empty, promptTitle returns "?" and the answer is "新?".
        const auto request = nlohmann::json::parse(r.body, nullptr, false);
        std::string prompt;
        if (request.is_object() && request.contains("messages"))
            prompt = request["messages"][0].value("content", std::string());
        // A prompt holding 【视频标题007】执行 gives 视频标题007, so the answer is 新视频标题007. The new name
        // depends on the prompt alone, not on the order of arrival, which is what lets serial and
        // parallel runs be compared.
        const std::string title = promptTitle(prompt);
        // The extra braces matter: nlohmann reads a list of string-keyed pairs as an object and
        // other lists as an array, so choices becomes an array of one object.
        const nlohmann::json body = {{"choices", {{{"message", {{"role", "assistant"}, {"content", "新" + title}}}}}},
                                     {"usage", {{"prompt_tokens", 60}, {"completion_tokens", 12}}}};
        return {200, {{"Content-Type", "application/json"}}, body.dump(), latencyMs_};
    }

    const int latencyMs_;
    std::atomic<bool> busy_{false};
    std::atomic<int> count_{0};
    fx::LoopbackServer server_;
};

// What one run leaves behind. tree, renames and record must match between runs; ms, requests and
// the full log may differ, as they depend on timing.
struct Outcome {
    double ms = 0;
    QStringList tree;      // the folder afterwards
    QStringList renames;   // the log's rename lines, in order
    QByteArray record;     // the record file's bytes
    QStringList log;
    int requests = 0;
};

// Deletes folder with all its contents first, so neither renamed files nor the record of an
// earlier run survive. Numbers are padded to three digits, as in 视频标题007.mp4.
void makeFiles(const QString& folder, int files) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) {
        QFile f(folder + QStringLiteral("/视频标题%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
        if (f.open(QIODevice::WriteOnly)) f.write("x");
    }
}

// One complete rename on a fresh folder, server count, app and form, so that runs differ only in
// parallel and busy. The timer covers the job alone, not the making of files or the reading of
// results.
Outcome renameRun(const QString& root, ChatServer& server, int parallel, bool busy, int files) {
    const QString folder = root + QStringLiteral("/素材");
    makeFiles(folder, files);
    server.reset(busy);
    AppContext app;
    useChatServer(app, root, server.url(), parallel);
    Form form{mainWindowControls()};
    form.setText(kFolderBox, folder);
    KeptLog log;
    StopToken stop;
    JobContext ctx{form, log, stop, app, titleRename::kRenameButton};

    QElapsedTimer t;
    t.start();
    // Runs on this thread; everything read below relies on the job having finished when it
    // returns.
    titleRewriteJob(ctx, titleRename::mainSetup());
    Outcome out;
    out.ms = double(t.nsecsElapsed()) / 1e6;
    out.requests = server.requests();
    // Sorted by name, so comparing two trees doesn't depend on directory order.
    out.tree = QDir(folder).entryList(QDir::Files, QDir::Name);
    out.log = log.lines;
    // Only the rename lines are kept for comparison, in the order logged; retry lines come and go
    // with timing.
    for (const QString& l : log.lines)
        if (l.contains(QStringLiteral("改名前【"))) out.renames << l;
    QFile record(folder + QLatin1Char('/') + kRecord);
    if (record.open(QIODevice::ReadOnly)) out.record = record.readAll();
    return out;
}

// Searches from the end, so the latest usage summary wins if the log has several.
QString lastUsageLine(const QStringList& log) {
    for (qsizetype i = log.size() - 1; i >= 0; --i)
        if (log[i].startsWith(QStringLiteral("本次用量"))) return log[i];
    return QStringLiteral("(none)");
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    int rounds = 5, files = 100, latency = 400;
    const QStringList args = qapp.arguments();
    // A flag in last place has no value and is ignored. Text that is no number reads as 0, so
    // "--files abc" means 1 file and "--rounds abc" skips the comparison rounds.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds")) rounds = qMax(0, args[++i].toInt());
        else if (args[i] == QLatin1String("--files")) files = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--latency")) latency = qMax(0, args[++i].toInt());
    }
    // Must come before the first AppContext, so that the values from useChatServer are the ones in
    // force.
    clearServiceEnvironment();

    QTemporaryDir tmp;
    if (!tmp.isValid()) return 2;
    ChatServer server(latency);
    bool same = true;
    std::vector<double> ratios;
    std::printf("AI rename, %d files, %d ms per answer, load %s\n", files, latency, qPrintable(loadText()));
    std::printf("%6s %14s %14s %8s\n", "round", "parallel=1 ms", "parallel=4 ms", "ratio");
    Outcome reference;
    for (int r = 0; r < rounds; ++r) {
        // Interleaved, and the order flips every round, so a drift in the machine's load hits both.
        Outcome one, four;
        inTurn(
            r, [&] { one = renameRun(tmp.path(), server, 1, false, files); },
            [&] { four = renameRun(tmp.path(), server, 4, false, files); });
        // The first serial run is the yardstick for every later run, the busy one included.
        if (r == 0) reference = one;
        for (const Outcome* o : {&one, &four})
            if (o->tree != reference.tree || o->renames != reference.renames || o->record != reference.record) same = false;
        // Above 1 means parallel is faster. 100 answers of 400 ms take 40 s one by one and 10 s
        // four at a time, so the ratio can approach 4.
        ratios.push_back(one.ms / four.ms);
        std::printf("%6d %14.0f %14.0f %8.2f\n", r + 1, one.ms, four.ms, one.ms / four.ms);
        std::fflush(stdout);
    }
    // With no rounds the reference is empty, so the check passes by default. Counting only names
    // that start with 新 leaves out the record file, which lies in the same folder.
    const bool allNew = rounds == 0 || std::count_if(reference.tree.begin(), reference.tree.end(), [](const QString& n) {
                            return n.startsWith(QStringLiteral("新"));
                        }) == files;
    // The guard is needed because median indexes into its vector and must not get an empty one.
    if (rounds > 0)
        std::printf("median ratio %.2f over %d rounds; load %s\n", median(ratios), rounds, qPrintable(loadText()));
    std::printf("same names, order and record in every run: %s; all %d renamed: %s\n", same ? "yes" : "NO", files,
                allNew ? "yes" : "NO");
    std::printf("usage: %s\n", qPrintable(lastUsageLine(reference.log)));

    // Comes after the timed rounds, so its waits for Retry-After don't enter the ratios.
    const Outcome busy = renameRun(tmp.path(), server, 4, true, files);
    int renamed = 0, retryLines = 0;
    for (const QString& n : busy.tree)
        if (n.startsWith(QStringLiteral("新"))) ++renamed;
    for (const QString& l : busy.log)
        if (l.startsWith(QStringLiteral("服务繁忙（HTTP 429）"))) ++retryLines;
    const QString firstRetry = [&] {
        for (const QString& l : busy.log)
            if (l.startsWith(QStringLiteral("服务繁忙"))) return l;
        return QStringLiteral("(none)");
    }();
    std::printf("\n429 with Retry-After: 1 to every third request, ai_parallel=4: %.0f ms\n", busy.ms);
    std::printf("renamed %d of %d, %d requests (at most %d allowed), %d retry lines, e.g. %s\n", renamed, files,
                busy.requests, files * 3 / 2, retryLines, qPrintable(firstRetry));
    std::printf("usage: %s; load %s\n", qPrintable(lastUsageLine(busy.log)), qPrintable(loadText()));
    // 100 files need 149 requests when each 429 is retried once it comes: 49 of them (3, 6 ...
    // 147) are refused and 100 answered. The bound is 100 * 3 / 2 = 150, so needless repeats fail
    // the run. At least one retry line shows that the busy path was really taken.
    const bool busyOk = renamed == files && busy.requests <= files * 3 / 2 && retryLines > 0 &&
                        (rounds == 0 || busy.renames == reference.renames);
    return same && allNew && busyOk ? 0 : 1;
}
