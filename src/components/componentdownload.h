#pragma once

#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "net/http.h"
#include "shell/form.h"
#include "shell/settingkeys.h"
#include "shell/windowservices.h"

struct AppContext;
struct JobContext;
class StopToken;

// The download window's controls; the window shows them, the download logic writes them.
namespace componentdownload {
inline const QString kCaption = QStringLiteral("窗口标题");  // the window's caption
inline const QString kStatus = QStringLiteral("透明标签1");
inline const QString kBar = QStringLiteral("进度条1");  // whole percent 0..100 as text
inline const QString kPercent = QStringLiteral("透明标签2");
inline const QString kRetry = QStringLiteral("按钮_重新下载");
inline const QString kDone = QStringLiteral("完成");
const ControlTable& controls();
}  // namespace componentdownload

// True on a 64-bit operating system (also for a 32-bit build running there).
bool isSystem64Bit();

struct ComponentDownloadOptions {
    int passMs = 1000;          // one pass of the waiting loop
    int retryAfterPasses = 60;  // the retry button is offered after this many passes
    std::function<bool()> is64Bit = isSystem64Bit;
    settings::Key digest = settings::kFfmpegSha256;  // the setting with the SHA-256 to match
    // Decides whether the downloaded file may be used (replaces the SHA-256 match): empty when it may,
    // else why not. Runs on the download's worker; stop is requested when the download is abandoned.
    std::function<QString(const QString& file, const StopToken& stop)> verify;
    qint64 maxBytes = 512LL << 20;
    int timeoutSeconds = 3600;  // whole transfer
    int stallSeconds = 60;      // no byte for this long ends the attempt
    int manifestTimeoutSeconds = 30;
    int progressLineMs = 1000;  // headless: at most one progress line this often
};

struct DownloadOutcome {
    bool ok = false;
    QString message;  // "下载完成" or why no file was accepted
};

// Fetches one file (the component request: target path and source) with its own worker. The source
// is a component key, looked up in the component manifest, or an address starting with "http". The
// file arrives under a partial name of the download's own, is accepted only when its SHA-256 matches
// the setting (or the options' verify accepts it), then gets its execute bit and takes the target's
// name without replacing anything. Nothing else in the folder is touched.
class ComponentDownload final : public DownloadSession {
   public:
    ComponentDownload(const AppContext& app, QString target, QString source, ComponentDownloadOptions options = {});
    ~ComponentDownload() override;  // aborts and joins

    Form& form() override { return form_; }
    void whenFinished(std::function<void()> f) override;
    bool finished() const override;
    bool requestClose() override;
    void retry() override;

    void start();
    // A stop request (the job's stop, Ctrl-C): like closing before the end, never refused.
    void abort();
    // Headless: the worker ends once a transfer ended without an accepted file.
    void setHeadless(bool on);
    // True when finished within ms.
    bool waitFinished(int ms);
    void join();
    DownloadOutcome outcome() const;

   private:
    void run();
    QString attempt();  // empty when the file was put in place (or the attempt was stopped), else why not
    QString resolveAddress(StopToken& stop, QString& reason);
    // Empty when the file was put in place; *verdict is set when the reason needs the user (shown
    // with the retry button) rather than another wait.
    QString transfer(const QString& address, StopToken& stop, bool* verdict);
    QString accept(const QString& file, const StopToken& stop);  // empty when file may take the target's name
    QString blocked() const;  // why the target's name cannot be taken by a file, empty when it can
    QString digestKey() const;                           // the digest setting's name, as messages show it
    QString digestProblem(const QString& digest) const;  // empty for a well-formed digest
    QString digestMismatch(const QString& file) const;   // empty when file has the digest of the setting
    void showProgress(qint64 done, qint64 total);
    bool closing() const;

    const AppContext& app_;
    const QString target_;
    const QString source_;
    const ComponentDownloadOptions options_;
    Form form_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::thread worker_;
    bool started_ = false;
    bool closeRequested_ = false;
    bool discard_ = false;  // closed before the transfer ended: nothing is put in place
    bool retryRequested_ = false;
    bool headless_ = false;
    bool finished_ = false;
    bool verdictShown_ = false;  // worker only: a refusal is on the status line, the counter keeps off it
    std::shared_ptr<StopToken> transferStop_;
    std::vector<std::function<void()>> onFinished_;
    DownloadOutcome outcome_;
};

// Obtains target unless it exists: through the job's download window, or headless with progress
// lines (at most one a second) in the job's log. A stop request aborts it. Returns after the end.
DownloadOutcome DownloadComponent(JobContext& ctx, const QString& target, const QString& source,
                                  const ComponentDownloadOptions& options = {});
