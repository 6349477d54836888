/*
 * Fetches one component file to a target path on a worker thread and reports its state through a
 * Form, which a window shows or a headless caller turns into log lines. DownloadComponent() drives
 * a session: start(), then the window or the log loop, join(), and last outcome(). On the worker,
 * run() starts attempts until the target is a regular file, a close is requested or a headless
 * pass ends without it; an attempt resolves the address, transfers, and checks the file before it
 * gets its name. Other threads steer the worker through flags under mutex_, cv_ and the current
 * transfer's stop token.
 */
#include "components/componentdownload.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSysInfo>
#include <QUrl>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "components/manifest.h"
#include "files/files.h"
#include "net/download.h"
#include "net/http.h"
#include "shell/appcontext.h"
#include "shell/job.h"
#include "shell/runlog.h"

namespace componentdownload {
const ControlTable& controls() {
    // resetToDefault() returns to these texts, so from the start of an attempt to the first
    // progress the percent label reads "100%" beside a bar of "0". progressLine() compares with
    // the bar's default to keep that "100%" out of the log.
    static const ControlTable t{
        {kCaption, ControlKind::Label, QStringLiteral("软件运行缺少必须文件，正在下载，请稍后")},
        {kStatus, ControlKind::Label, QStringLiteral("透明标签")},
        {kBar, ControlKind::Label, QStringLiteral("0")},
        {kPercent, ControlKind::Label, QStringLiteral("100%")},
        {kRetry, ControlKind::Button, QStringLiteral("重新下载")},
    };
    return t;
}
}  // namespace componentdownload

using namespace componentdownload;

namespace {
const QString kWaitCaption = QStringLiteral("请等待组件或资源下载完成");

bool fileExists(const QString& path) {
    return QFileInfo(path).isFile();
}

// Counts whole units of 1048576 bytes, rounded down: 1572864 bytes gives "1 MB".
QString sizeText(qint64 bytes) {
    return QString::number(bytes >> 20) + QStringLiteral(" MB");
}

using Clock = std::chrono::steady_clock;
}  // namespace

// Goes by the architecture's name: "x86_64" and "arm64" contain 64, "i386" does not.
bool isSystem64Bit() {
    return QSysInfo::currentCpuArchitecture().contains(QLatin1String("64"));
}

// Qt lets an object be pushed to another thread only from the thread it lives in, so form_ is
// handed over here, by the constructing thread. Without an application object it stays where it
// was made.
ComponentDownload::ComponentDownload(const AppContext& app, QString target, QString source,
                                     ComponentDownloadOptions options)
    : app_(app),
      target_(std::move(target)),
      source_(std::move(source)),
      options_(std::move(options)),
      form_(componentdownload::controls()) {
    // The window binds to the Form on the UI thread; created on a worker, it moves there.
    if (QCoreApplication* a = QCoreApplication::instance()) form_.moveToThread(a->thread());
}

ComponentDownload::~ComponentDownload() {
    abort();
    join();
}

void ComponentDownload::start() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    worker_ = std::thread([this] { run(); });
}

void ComponentDownload::join() {
    // Returns at once on the worker itself, for instance from a whenFinished() callback, since a
    // thread cannot join itself. The thread is moved out and the lock released before t.join():
    // run() needs mutex_ to finish, so waiting with it held would deadlock.
    std::unique_lock lock(mutex_);
    if (!worker_.joinable() || worker_.get_id() == std::this_thread::get_id()) return;
    std::thread t = std::move(worker_);
    lock.unlock();
    t.join();
}

// The callback is either queued under the lock that run() holds when it sets finished_ and takes
// the queue, or it runs here because the work is over. So it is called once, on the worker or on
// the caller's thread.
void ComponentDownload::whenFinished(std::function<void()> f) {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            onFinished_.push_back(std::move(f));
            return;
        }
    }
    f();
}

bool ComponentDownload::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool ComponentDownload::waitFinished(int ms) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return finished_; });
}

DownloadOutcome ComponentDownload::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

void ComponentDownload::setHeadless(bool on) {
    std::lock_guard lock(mutex_);
    // Nothing is notified: a pass that is already waiting reads the flag when it ends.
    headless_ = on;
}

bool ComponentDownload::closing() const {
    std::lock_guard lock(mutex_);
    return closeRequested_;
}

// True means there is nothing to cancel: the work is over, or the percent label reads kDone
// because all bytes have arrived. Otherwise the transfer is told to stop, and false says that the
// worker is still winding down.
bool ComponentDownload::requestClose() {
    std::shared_ptr<StopToken> transfer;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return true;
        closeRequested_ = true;
        // A finished transfer may still be put in place; anything earlier is abandoned.
        if (form_.text(kPercent) == kDone) {
            cv_.notify_all();
            return true;
        }
        discard_ = true;
        // Copied so that the token can be stopped after the lock is released; the shared_ptr keeps
        // it alive even if attempt() resets transferStop_ meanwhile. It is null between attempts.
        transfer = transferStop_;
        cv_.notify_all();
    }
    form_.setText(kCaption, kWaitCaption);
    if (transfer) transfer->requestStop();
    return false;
}

// Unlike requestClose(), this sets discard_ even when all bytes have arrived, and it leaves the
// labels alone.
void ComponentDownload::abort() {
    std::shared_ptr<StopToken> transfer;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        closeRequested_ = true;
        discard_ = true;
        transfer = transferStop_;
        cv_.notify_all();
    }
    if (transfer) transfer->requestStop();
}

void ComponentDownload::retry() {
    std::shared_ptr<StopToken> transfer;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || closeRequested_) return;
        // The flag outlives the stopped transfer: once attempt() returns, run() sees it and begins
        // a new attempt without waiting out the pass.
        retryRequested_ = true;
        transfer = transferStop_;  // one transfer at a time
        cv_.notify_all();
    }
    if (transfer) transfer->requestStop();
}

QString ComponentDownload::digestKey() const {
    return settings::name(options_.digest);
}

// An empty result means the value is usable. Callers trim it first, as surrounding blanks would
// fail the pattern.
QString ComponentDownload::digestProblem(const QString& digest) const {
    if (digest.isEmpty())
        return QStringLiteral("未设置组件校验值 %1（服务设置），无法确认下载的文件可信，不予使用").arg(digestKey());
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!hex.match(digest).hasMatch())
        return QStringLiteral("组件校验值 %1 不是 64 位十六进制的 SHA-256 值，请在服务设置中改正").arg(digestKey());
    return {};
}

void ComponentDownload::run() {
    QString reason;
    bool ended = false;
    while (!ended) {
        {
            std::lock_guard lock(mutex_);
            // Cleared before the attempt and not after it, so that a retry arriving during the
            // attempt is still seen by the pass loop below.
            retryRequested_ = false;
        }
        form_.setEnabled(kRetry, false);
        form_.resetToDefault(kBar);
        form_.resetToDefault(kPercent);
        reason = attempt();
        for (int counter = 0;;) {
            // The file itself is the test of success and comes before the flags: a target that
            // appeared by other means also ends the loop, and a retry or close that came too late
            // changes nothing.
            if (fileExists(target_)) {
                form_.setEnabled(kRetry, true);
                form_.setText(kStatus, QStringLiteral("下载完成"));
                ended = true;
                break;
            }
            // A failed transfer is not repeated by itself. With a window the passes go on until a
            // retry, a close or the file's arrival; a headless session gives up at the end of a
            // pass.
            bool close = false, again = false, headless = false;
            {
                // One pass; a close or a retry ends it early.
                std::unique_lock lock(mutex_);
                cv_.wait_for(lock, std::chrono::milliseconds(closeRequested_ ? 0 : options_.passMs),
                             [this] { return closeRequested_ || retryRequested_; });
                close = closeRequested_;
                again = retryRequested_ && !close;
                headless = headless_;
                if (close && discard_) ended = true;
            }
            if (ended || again) break;
            ++counter;
            if (!verdictShown_ && !close)
                form_.setText(kStatus, QStringLiteral("正在下载，请稍后...") + QString::number(counter));
            if (counter > options_.retryAfterPasses) form_.setEnabled(kRetry, true);
            if (close || headless) {
                ended = true;
                break;
            }
        }
    }
    // Tested again, so a cancelled session whose file did get its name still reports success;
    // discard_ only picks the wording of a failure.
    const bool ok = fileExists(target_);
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        outcome_.ok = ok;
        if (ok)
            outcome_.message = QStringLiteral("下载完成");
        else if (discard_)
            outcome_.message =
                reason.isEmpty() ? QStringLiteral("下载已取消") : reason + QStringLiteral("；下载已取消");
        else
            outcome_.message = reason.isEmpty() ? QStringLiteral("下载未完成") : reason;
        finished_ = true;
        callbacks.swap(onFinished_);
        cv_.notify_all();
    }
    // Called without the lock, so a callback may itself ask finished() or outcome().
    for (auto& f : callbacks) f();
}

QString ComponentDownload::attempt() {
    verdictShown_ = false;
    auto stop = std::make_shared<StopToken>();
    {
        std::lock_guard lock(mutex_);
        // A close or retry that came before transferStop_ was set found no token to stop, so it is
        // applied to the new one here.
        if (closeRequested_ || retryRequested_) stop->requestStop();
        transferStop_ = stop;
    }
    // Nothing that could be accepted, or nowhere to put it: said at once instead of fetching a file
    // only to delete it.
    QString reason = options_.verify ? QString() : digestProblem(app_.services.value(options_.digest).trimmed());
    if (reason.isEmpty()) reason = blocked();
    // A verdict is a reason that waiting cannot change. It goes into the status label, and
    // verdictShown_ keeps run() from overwriting it with the pass counter. A failed manifest or
    // connection is no verdict: its reason is kept for the outcome.
    bool verdict = !reason.isEmpty();
    if (!verdict) {
        const QString address = resolveAddress(*stop, reason);
        form_.setText(kStatus, QStringLiteral("开始下载，请稍后..."));
        if (!address.isEmpty()) reason = transfer(address, *stop, &verdict);
    }
    if (verdict) {
        // Nothing was accepted: the bar and "完成" go before the reason shows, so no reader sees both.
        form_.resetToDefault(kBar);
        form_.setText(kPercent, QString());
        form_.setText(kStatus, reason);
        form_.setEnabled(kRetry, true);
        verdictShown_ = true;
    }
    std::lock_guard lock(mutex_);
    transferStop_.reset();
    return reason;
}

QString ComponentDownload::resolveAddress(StopToken& stop, QString& reason) {
    // A source beginning with "http" is the address itself. Any other is a member name in the
    // manifest, with "32" added when is64Bit() says no: "abc" is then looked up as "abc32".
    if (source_.startsWith(QLatin1String("http"))) return source_;
    const QString base = app_.services.baseAddress(settings::kComponentUrl);
    if (base.isEmpty()) {
        reason = QStringLiteral("未设置组件服务器地址 component_url（服务设置）");
        return {};
    }
    const QString url = base + QStringLiteral("/ff/ff.json");
    const nlohmann::json doc =
        manifest::fetchManifest(url, stop, options_.manifestTimeoutSeconds, QStringLiteral("组件清单"), &reason);
    if (doc.is_null()) return {};
    const QString member = source_ + (options_.is64Bit() ? QString() : QStringLiteral("32"));
    const QString address = manifest::manifestText(doc, member);
    if (address.isEmpty()) {
        reason = QStringLiteral("组件清单中没有“%1”的下载地址：").arg(member) + net::shownAddress(url);
        return {};
    }
    if (!manifest::isHttpAddress(address)) {
        reason = QStringLiteral("组件清单中“%1”的下载地址不是 http(s) 地址").arg(member);
        return {};
    }
    return address;
}

QString ComponentDownload::transfer(const QString& address, StopToken& stop, bool* verdict) {
    Clock::time_point lastChange = Clock::now(), lastShown{};
    qint64 lastDone = -1, shownDone = -1;
    bool tooBig = false, stalled = false;
    const auto progress = [&](qint64 done, qint64 total) {
        const Clock::time_point now = Clock::now();
        // A stall shows as repeated calls with an unchanged count. lastDone starts at -1, so the
        // first call counts as a change even at 0 bytes.
        if (done != lastDone) {
            lastDone = done;
            lastChange = now;
        } else if (now - lastChange > std::chrono::seconds(options_.stallSeconds)) {
            stalled = true;
            stop.requestStop();
        }
        // The announced size can end the transfer early; the received size covers a total that is
        // unknown or too low.
        if (total > options_.maxBytes || done > options_.maxBytes) {
            tooBig = true;
            stop.requestStop();
            return;
        }
        // Labels at most ten times a second (the transfer calls far more often); the last one always.
        const bool last = total > 0 && done >= total;
        // The last update must get through the time limit: it sets kDone, by which requestClose()
        // recognises a fully received file.
        if (done == shownDone || (!last && now - lastShown < std::chrono::milliseconds(100)) || closing()) return;
        lastShown = now;
        shownDone = done;
        showProgress(done, total);
    };
    QString why, refused;
    bool accepted = false;
    net::DownloadOptions download;
    download.stop = &stop;
    download.timeoutSeconds = options_.timeoutSeconds;
    download.maxBytes = options_.maxBytes;
    download.failure = &why;
    download.progress = progress;
    download.check = [&](const QString& file) {
        refused = accept(file, stop);
        accepted = refused.isEmpty();
        return refused;
    };
    // Skip: never over anything that took the name meanwhile.
    const bool done = net::DownloadToFile(address, target_, net::ExistingFilePolicy::Skip, download);
    // The order matters: a file in place outranks every error, and tooBig and stalled come before
    // the plain stop test because they stop the same token and would otherwise pass for a
    // cancellation with no reason.
    if (fileExists(target_)) return {};
    if (tooBig)
        return QStringLiteral("下载的文件超过 %1，已中止：").arg(sizeText(options_.maxBytes)) + net::shownAddress(address);
    if (stalled)
        return QStringLiteral("下载停滞超过 %1 秒，已中止：").arg(options_.stallSeconds) + net::shownAddress(address);
    if (stop.stopRequested()) return {};
    if (done || accepted || !refused.isEmpty()) {
        // The file was refused, or it could not take its name: waiting would not change that.
        *verdict = true;
        if (!refused.isEmpty()) return refused;
        if (QString held = blocked(); !held.isEmpty()) return held;
        return why.isEmpty() ? QStringLiteral("无法把下载的文件放到 ") + QDir::toNativeSeparators(target_) : why;
    }
    return QStringLiteral("下载失败：") + net::shownAddress(address) +
           (why.isEmpty() ? QString() : QStringLiteral("（") + why + QStringLiteral("）"));
}

void ComponentDownload::showProgress(qint64 done, qint64 total) {
    // An unknown total (0) gives 0 percent, so only the byte counts change. 1 of 3 bytes sets the
    // bar to "33" and the label to "33.33%"; 99999 of 100000 rounds to "100%", while kDone needs
    // the unrounded value to reach 100.
    const double percent = total > 0 ? 100.0 * double(done) / double(total) : 0.0;
    const double rounded = std::round(percent * 100.0) / 100.0;
    form_.setText(kStatus,
                  QStringLiteral("已下载：") + QString::number(done) + QLatin1Char('/') + QString::number(total));
    if (std::fabs(rounded) > 1e-7) {
        form_.setText(kBar, QString::number(int(percent)));
        form_.setText(kPercent,
                      std::fabs(percent - 100.0) < 1e-7 ? kDone : QString::number(rounded) + QLatin1Char('%'));
    }
}

QString ComponentDownload::digestMismatch(const QString& file) const {
    // Lower-cased because toHex() gives lower-case digits. The setting is read anew here, so its
    // form is checked again as well.
    const QString expected = app_.services.value(options_.digest).trimmed().toLower();
    if (QString problem = digestProblem(expected); !problem.isEmpty()) return problem;
    // Named by the target: the partial file's own name means nothing to the user and is gone anyway.
    const QString shown = QDir::toNativeSeparators(target_);
    QFile f(file);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return QStringLiteral("无法读取下载的文件，未放到 %1").arg(shown);
    if (hash.result().toHex() != expected.toLatin1())
        return QStringLiteral("下载的文件未通过校验（SHA-256 与 %1 不符），已删除，未放到 %2").arg(digestKey(), shown);
    return {};
}

QString ComponentDownload::accept(const QString& file, const StopToken& stop) {
    // A given verify replaces the digest check, and attempt() then asks for no digest setting
    // either. The execute bits are added to the existing ones: 0644 becomes 0755.
    const QString problem = options_.verify ? options_.verify(file, stop) : digestMismatch(file);
    if (!problem.isEmpty()) return problem;
    // Executable before it takes the name that tools run.
    QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ExeOwner | QFileDevice::ExeUser |
                                    QFileDevice::ExeGroup | QFileDevice::ExeOther);
    return {};
}

// Empty when the name is free, and also when a regular file holds it, which run() counts as
// success. Asked before the transfer and again after it, as the name can be taken in between.
QString ComponentDownload::blocked() const {
    if (fileExists(target_) || !files::isTaken(target_)) return {};
    const QString shown = QDir::toNativeSeparators(target_);
    if (QFileInfo(target_).isDir())
        return QStringLiteral("无法把下载的文件放到 %1：该位置已有同名文件夹，请移走后点“重新下载”").arg(shown);
    return QStringLiteral("无法把下载的文件放到 %1：该位置已被占用，请移走后点“重新下载”").arg(shown);
}

namespace {
// A headless progress line from the window's labels.
QString progressLine(const Form& form) {
    QString line = form.text(kStatus);
    if (form.text(kBar) != form.spec(kBar)->text || form.text(kPercent) == kDone)
        line += QStringLiteral("  ") + form.text(kPercent);
    return line;
}
}  // namespace

DownloadOutcome DownloadComponent(JobContext& ctx, const QString& target, const QString& source,
                                  const ComponentDownloadOptions& options) {
    if (fileExists(target)) return {true, {}};
    // One download per target in the process: a second would fetch the same file again.
    static std::mutex busyMutex;
    static QSet<QString> busy;
    // The absolute path gives a relative and an absolute spelling of one target the same entry;
    // links are not resolved.
    const QString key = QFileInfo(target).absoluteFilePath();
    {
        std::lock_guard lock(busyMutex);
        if (busy.contains(key)) {
            const QString message =
                QStringLiteral("该组件正在下载中，请等待其完成：") + QDir::toNativeSeparators(target);
            ctx.log.append(message);
            return {false, message};
        }
        busy.insert(key);
    }
    // Set up after the busy check, because a refused second call must not remove the entry of the
    // download that is running.
    const auto release = qScopeGuard([&] {
        std::lock_guard lock(busyMutex);
        busy.remove(key);
    });
    auto session = std::make_shared<ComponentDownload>(ctx.app, target, source, options);
    // Weak, so that the callback left with ctx.stop neither keeps the session alive nor touches a
    // destroyed one. An abort() that comes before start() is not lost: its flags stay set and the
    // first attempt begins with a stopped token.
    std::weak_ptr<ComponentDownload> weak = session;
    ctx.stop.onStop([weak] {
        if (auto s = weak.lock()) s->abort();
    });
    session->start();
    QString last;  // headless: the last line shown, so the outcome is not said twice
    if (!ctx.window || !ctx.window->showDownload(session)) {
        session->setHeadless(true);
        while (!session->waitFinished(options.progressLineMs)) {
            const QString line = progressLine(session->form());
            if (line != last) ctx.log.append(line);
            last = line;
        }
    } else if (!session->finished()) {
        session->requestClose();  // the window went away without closing
    }
    session->join();
    const DownloadOutcome outcome = session->outcome();
    // A verdict may already have been logged from the status label in the same words; it is then
    // not repeated.
    if (outcome.message != last) ctx.log.append(outcome.message);
    return outcome;
}
