/*
 * Carries out the three jobs of the page: finding the external address, naming the graphics
 * adapter and checking a proxy. Each job takes its input from the settings, the form or a system
 * command and appends its findings to one shared result box, guarded by a mutex. The helpers below
 * return an empty string or list when they have no result and log reasons on the way, and the jobs
 * choose their closing line by that emptiness. The proxy check builds on the external address
 * lookup, as it compares the address seen directly with the one seen through the proxy.
 */
#include "lookups/lookups.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QUrl>
#include <mutex>

#include "lookups/dns.h"
#include "net/apihttp.h"
#include "net/http.h"
#include "platform/process.h"
#include "shell/appcontext.h"
#include "shell/form.h"
#include "shell/job.h"
#include "shell/runlog.h"

namespace lookups {
namespace {
// An address is a short line of text; a page this large is not an echo's answer.
constexpr qint64 kMaxEchoBytes = 64 * 1024;
constexpr int kEchoTimeoutSeconds = 30;
constexpr int kProxyTimeoutMs = 15000;
constexpr int kDnsTimeoutMs = 5000;
constexpr int kMaxAddressChars = 2048;
constexpr int kMaxAdapterLines = 4096;
constexpr int kLspciTimeoutMs = 10000;

// The jobs of this page may run together; each append is one whole line.
std::mutex resultMutex;

// The text is read, extended and written back, so the lock must cover all three steps; otherwise
// two jobs could start from the same text and one line would be lost.
void appendResult(JobContext& ctx, const QString& line) {
    std::lock_guard lock(resultMutex);
    ctx.form.setText(kResultBox, ctx.form.text(kResultBox) + line + QLatin1Char('\n'));
}

void logLine(LogSink* log, const QString& line) {
    if (log) log->append(line);
}

// One GET of an echo with the client's defaults; the body when the answer is a complete 2xx one.
QString fetchAddress(const QString& url, const StopToken* stop, LogSink* log) {
    net::ApiHttpOptions o;
    o.url = url;
    o.totalTimeout = kEchoTimeoutSeconds;
    o.maxBodyBytes = kMaxEchoBytes;
    o.stop = stop;
    const net::ApiHttpResult r = net::ApiHttpRequest(o);
    // A success with a blank body gives an empty string too, and externalAddress then goes on to
    // the TXT record as after a failure.
    if (r.succeeded()) return r.text.trimmed();
    logLine(log, QStringLiteral("IP 查询地址 %1 没有给出结果：").arg(net::shownAddress(url)) + r.statusLine());
    return {};
}

QString addressFromTxtFallback(const ServiceConfig& config, const StopToken* stop, LogSink* log) {
    const QString name = config.value(settings::kEchoTxtName).trimmed();
    if (name.isEmpty()) return {};
    const QString serverText = config.value(settings::kDnsServer);
    dns::Server server;
    if (!dns::parseServer(serverText, &server)) {
        logLine(log, QStringLiteral("DNS 服务器设置无效（应为 IP 地址，可带端口，如 114.114.114.114 或 [::1]:53）：") +
                         serverText);
        return {};
    }
    const dns::TxtAnswer txt = dns::queryTxt(server, name, kDnsTimeoutMs, stop);
    if (!txt.ok) {
        logLine(log, QStringLiteral("TXT 记录查询失败（") + txt.problem + QStringLiteral("）：") + name);
        return {};
    }
    for (const QString& record : txt.records) {
        const QString url = addressFromTxt(record);
        // The first record that names a usable address decides: if fetching it fails, later
        // records are not tried.
        if (!url.isEmpty()) return fetchAddress(url, stop, log);
    }
    logLine(log, QStringLiteral("TXT 记录中没有可用的查询地址：") + name);
    return {};
}

// The proxy address for the library: the scheme from the choice, host (and port) as typed. Empty
// when the text is not a plain host[:port]; a scheme typed in front is dropped, the choice decides.
QByteArray proxyAddress(QString server, bool http) {
    server = server.trimmed();
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    server.remove(scheme);
    while (server.endsWith(QLatin1Char('/'))) server.chop(1);
    static const QRegularExpression hostPort(QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9._-]+)(:[0-9]{1,5})?$"));
    if (server.isEmpty() || !hostPort.match(server).hasMatch()) return {};
    // socks5h: the proxy resolves host names, as a client behind it would.
    return (http ? QByteArrayLiteral("http://") : QByteArrayLiteral("socks5h://")) + server.toUtf8();
}

// An answer outside 2xx through the proxy: what it means, with the status line in parentheses.
QString statusFailure(const net::TransferResult& r) {
    QString line = QString::fromUtf8(r.headers.left(r.headers.indexOf('\r'))).trimmed().left(200);
    if (line.isEmpty()) line = QStringLiteral("HTTP %1").arg(r.status);
    // Proxies answer a missing or wrong password with 407, some with 401.
    const QString reason = r.status == 407 || r.status == 401 ? QStringLiteral("代理服务器要求账号密码，或账号密码不对")
                                                              : QStringLiteral("代理或查询地址返回了错误状态");
    return reason + QStringLiteral("（") + line + QStringLiteral("）");
}

// The form's values as they were when the check began. proxyCheckJob fills them by position, so a
// change in the order of the fields must be made there too. With http false the proxy is spoken to
// as SOCKS5.
struct ProxyInput {
    bool http = true;
    QString server;
    QString user;
    QString password;
};

// The proxy echo's 2xx body through the proxy; empty (with a log line) on any failure.
QString addressThroughProxy(const ServiceConfig& config, const ProxyInput& in, const StopToken* stop, LogSink& log) {
    const QByteArray proxy = proxyAddress(in.server, in.http);
    if (proxy.isEmpty()) {
        log.append(QStringLiteral("代理服务器地址无效，请填写 主机:端口，例如 127.0.0.1:8080：") + in.server);
        return {};
    }
    const QString echo = config.value(settings::kProxyEchoUrl).trimmed();
    if (echo.isEmpty()) {
        log.append(QStringLiteral("未设置代理 IP 查询地址，请在【服务设置】中填写"));
        return {};
    }
    net::Transfer t;
    t.url = net::encodeUrl(echo);
    t.proxy = proxy;
    t.proxyUser = in.user.toUtf8();
    t.proxyPassword = in.password.toUtf8();
    t.headers << "Accept: */*"
              << "Expect:";
    t.connectTimeoutMs = kProxyTimeoutMs;
    // The total includes the connecting, so equal limits mean that a slow connection leaves less
    // time for the answer, not a second 15 seconds.
    t.totalTimeoutMs = kProxyTimeoutMs;
    t.maxBodyBytes = kMaxEchoBytes;
    t.stop = stop;
    const net::TransferResult r = net::perform(t);
    if (r.ok() && r.status >= 200 && r.status < 300) return QString::fromUtf8(r.body).trimmed();
    QString why = r.ok() ? statusFailure(r) : net::failureText(r, true);
    // The reason may quote text from the other side, so the password is masked before it reaches
    // the log. The test for empty is needed because replacing an empty string inserts the stars
    // around every character: 407 would become ***4***0***7***.
    if (!in.password.isEmpty()) why.replace(in.password, QStringLiteral("***"));
    log.append(QStringLiteral("通过代理访问失败：") + why);
    return {};
}

// Words that lspci puts before the name of a display adapter.
bool isDisplayClass(const QString& cls) {
    return cls == QLatin1String("VGA compatible controller") || cls == QLatin1String("3D controller") ||
           cls == QLatin1String("Display controller");
}
}  // namespace

// Only the first quoted part counts: from a="one" b="two" the text one is taken and then checked.
// An opening quote without a closing one makes the record unusable, and the caller moves on to the
// next. The text is returned as written, not as QUrl would spell it.
QString addressFromTxt(const QString& record) {
    QString text = record;
    const qsizetype open = text.indexOf(QLatin1Char('"'));
    if (open >= 0) {
        const qsizetype close = text.indexOf(QLatin1Char('"'), open + 1);
        if (close < 0) return {};
        text = text.mid(open + 1, close - open - 1);
    }
    text = text.trimmed();
    if (text.isEmpty() || text.size() > kMaxAddressChars) return {};
    for (const QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F) return {};
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Beyond scheme and host, an address that carries a user name or password is refused as well.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty() || !url.userInfo().isEmpty())
        return {};
    return text;
}

// Tries the direct address first and the TXT record second; either setting may be blank. Only when
// both are blank is the missing setting logged, since the TXT way alone is a valid setup.
QString externalAddress(const ServiceConfig& config, const StopToken* stop, LogSink* log) {
    const QString echo = config.value(settings::kEchoUrl).trimmed();
    const bool hasFallback = !config.value(settings::kEchoTxtName).trimmed().isEmpty();
    if (echo.isEmpty() && !hasFallback) {
        logLine(log, QStringLiteral("未设置本机 IP 查询地址，请在【服务设置】中填写"));
        return {};
    }
    if (!echo.isEmpty()) {
        const QString address = fetchAddress(echo, stop, log);
        if (!address.isEmpty()) return address;
        // The empty result may come from the stop itself, so the fallback must not start new
        // requests then.
        if (stop && stop->stopRequested()) return {};
    }
    return addressFromTxtFallback(config, stop, log);
}

QStringList adaptersFromLspci(const QString& output) {
    // "00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 620 (rev 07)"
    static const QRegularExpression line(QStringLiteral("^\\S+\\s+([^:]+):\\s*(.*?)(\\s+\\(rev [0-9A-Fa-f]+\\))?$"));
    QStringList adapters;
    for (const QString& l : output.split(QLatin1Char('\n'))) {
        // For the line shown above, the first group is "VGA compatible controller" and the second
        // "Intel Corporation UHD Graphics 620". The second group is lazy so that the revision
        // falls to the optional third group and stays out of the name.
        const QRegularExpressionMatch m = line.match(l.trimmed());
        if (m.hasMatch() && isDisplayClass(m.captured(1).trimmed()) && !m.captured(2).isEmpty())
            adapters << m.captured(2);
    }
    return adapters;
}

// Keywords form the outer loop, so their order outranks the order of the lines: with an Intel line
// first and an NVIDIA line second, the NVIDIA one is returned.
QString chooseAdapter(const QStringList& lines) {
    for (const char* keyword : {"NVIDIA", "AMD", "RX", "ATI", "Intel"}) {
        // A copy, because the chosen line is edited below while the caller's list stays as it is.
        for (QString l : lines) {
            if (!l.contains(QLatin1String(keyword), Qt::CaseInsensitive)) continue;
            l.remove(QStringLiteral("          ")).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
            while (l.startsWith(QLatin1Char(' '))) l.remove(0, 1);
            while (l.endsWith(QLatin1Char(' '))) l.chop(1);
            return l;
        }
    }
    return {};
}

QStringList adapterLines(const StopToken* stop, LogSink* log) {
#ifdef Q_OS_WIN
    Q_UNUSED(stop);
    Q_UNUSED(log);
    // These lines are not filtered by device class as on the other branch. The column heading
    // among them does no harm, as chooseAdapter finds no keyword in it.
    return platform::RunShellCommand(QStringLiteral("Wmic Path Win32_VideoController Get Description"))
        .split(QStringLiteral("\r\n"));
#else
    QString output;
    int lines = 0;
    const QDeadlineTimer deadline(kLspciTimeoutMs);
    platform::ProgramWatch watch;
    watch.outLine = [&](const QByteArray& l) {
        // Past the limit, lines are still taken from the program but no longer stored, which
        // bounds the memory used.
        if (++lines <= kMaxAdapterLines) output += QString::fromLocal8Bit(l) + QLatin1Char('\n');
    };
    // Joins the user's stop and the time limit into one condition for the running program. Once it
    // has started, the lines gathered so far are parsed, however it ended.
    watch.stopRequested = [&] { return (stop && stop->stopRequested()) || deadline.hasExpired(); };
    const platform::ProgramResult r = platform::runArguments({QStringLiteral("lspci")}, watch);
    if (!r.started) {
        logLine(log, QStringLiteral("找不到 lspci 命令（软件包 pciutils），无法读取显卡型号"));
        return {};
    }
    return adaptersFromLspci(output);
#endif
}
}  // namespace lookups

using namespace lookups;

void externalIpJob(JobContext& ctx) {
    const QString address = externalAddress(ctx.app.services, &ctx.stop, &ctx.log);
    appendResult(ctx, QStringLiteral("外网ip：") + address);
    // A failure has said why in its own line already.
    if (!address.isEmpty()) ctx.endWith(QStringLiteral("查询外网ip完成：") + address, JobOutcome::Finished);
}

// A list that has lines but no keyword ends the job as failed here, which keeps "no known maker"
// apart from "nothing could be read".
void gpuModelJob(JobContext& ctx) {
    const QStringList adapters = adapterLines(&ctx.stop, &ctx.log);
    const QString model = chooseAdapter(adapters);
    appendResult(ctx, QStringLiteral("显卡型号：") + model);
    if (!model.isEmpty())
        ctx.endWith(QStringLiteral("查询显卡型号完成：") + model, JobOutcome::Finished);
    else if (!adapters.isEmpty())
        ctx.endWith(QStringLiteral("查询显卡型号失败：没有找到 NVIDIA、AMD 或 Intel 的显卡"), JobOutcome::Failed);
}

void proxyCheckJob(JobContext& ctx) {
    // The server is trimmed, but user and password are taken exactly as typed, since blanks may
    // belong to them.
    const ProxyInput in{ctx.form.checked(kHttpProxy), ctx.form.text(kProxyServer).trimmed(), ctx.form.text(kProxyUser),
                        ctx.form.text(kProxyPassword)};
    // The direct lookup supplies the address to compare with. If it fails, the check still goes
    // on.
    const QString local = externalAddress(ctx.app.services, &ctx.stop, &ctx.log);
    appendResult(ctx, QStringLiteral("本机ip：") + local);
    appendResult(ctx, QStringLiteral("使用代理ip测试"));
    const QString seen = addressThroughProxy(ctx.app.services, in, &ctx.stop, ctx.log);
    appendResult(ctx, QStringLiteral("使用代理后获取到ip：") + seen);
    // An answer alone is not enough: the same address on both ways means the proxy did not change
    // what the outside sees. When the direct lookup gave nothing, local is empty and any answer
    // through the proxy passes.
    const bool works = !seen.isEmpty() && seen != local;
    appendResult(ctx, works ? QStringLiteral("此代理使用成功")
                            : QStringLiteral("使用代理访问失败，请检查协议、服务器地址和账号密码是否正确"));
    // A proxy that could not be reached has said why in its own line already.
    if (works)
        ctx.endWith(QStringLiteral("代理检测完成：此代理使用成功，代理的ip是") + seen, JobOutcome::Finished);
    else if (!seen.isEmpty())
        ctx.endWith(QStringLiteral("代理检测失败：通过代理看到的仍是本机ip"), JobOutcome::Failed);
}
