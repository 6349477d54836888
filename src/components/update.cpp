#include "components/update.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>

#include "components/manifest.h"
#include "components/signature.h"
#include "files/files.h"
#include "net/download.h"
#include "net/http.h"
#include "shell/appcontext.h"
#include "shell/job.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"
#include "shell/windows.h"
#include "shell/windowservices.h"
#include "textkit/regex.h"

namespace {
// Downloads go to a folder of their own: nothing a server names can be a file of the user's.
const QString kUpdateFolder = QStringLiteral("data/升级");
constexpr qint64 kNoteMaxBytes = 4096;
constexpr qint64 kSignatureMaxBytes = 4096;
constexpr int kManifestTimeoutSeconds = 30;
constexpr int kSignatureTimeoutSeconds = 30;
constexpr int kMaxVersionParts = 8;
constexpr int kMaxVersionPartDigits = 9;

const QString kManifestWhat = QStringLiteral("升级信息");

QString badKeyLine() {
    return QStringLiteral(
        "升级公钥设置 update_pubkey 有误（应为 32 字节 Ed25519 公钥的 base64），"
        "无法确认升级信息可信，请在服务设置中改正");
}

QByteArray releaseKey(const AppContext& app) {
    return signature::decodeExact(app.services.value(settings::kUpdatePubkey).toLatin1(), signature::kPublicKeyBytes);
}

bool isSha256Text(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("\\A[0-9a-fA-F]{64}\\z"));
    return hex.match(text).hasMatch();
}

// True when path is the running program or one of the programs installed beside it.
bool isProgramFile(const QString& path, const QString& running) {
    const QFileInfo target(path);
    const QFileInfo self(running);
    const QString folder = self.absolutePath();
    // canonicalPath() is empty for a path that does not exist; without that test two missing files
    // would count as the same one. A matching folder alone is not enough, the name has to match
    // too.
    const bool sameFolder = target.absolutePath() == folder ||
                            (!self.canonicalPath().isEmpty() && target.canonicalPath() == self.canonicalPath());
    if (!sameFolder) return false;
    const QString name = target.fileName();
    for (const QString& own : {self.fileName(), QStringLiteral("zelvor"), QStringLiteral("zelvor-cli"),
                               QStringLiteral("zelvor.exe"), QStringLiteral("zelvor-cli.exe")})
        if (name.compare(own, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The note kept beside a file the check downloaded. Hidden, so no name a server gives (never with a
// leading dot) can be a note.
QString notePath(const QString& file) {
    // For "setup.exe" this gives ".setup.exe.zelvor-download.json" in the same folder.
    const QFileInfo fi(file);
    return fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".zelvor-download.json");
}

QString sha256Of(const QString& file) {
    QFile f(file);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f)) return {};
    return QString::fromLatin1(hash.result().toHex());
}

// Notes that content, about to become target, was downloaded by the check: its name, size and digest.
void noteDownload(const QString& target, const QString& content) {
    // The digest comes from content because the file does not have its final name yet, while the
    // note carries target's name. Failures are silent: without a note, a later check will not
    // delete the file. QSaveFile replaces an old note only on commit().
    const QString digest = sha256Of(content);
    if (digest.isEmpty()) return;
    const nlohmann::json note = {{"file", QFileInfo(target).fileName().toStdString()},
                                 {"size", QFileInfo(content).size()},
                                 {"sha256", digest.toStdString()}};
    QSaveFile out(notePath(target));
    const QByteArray text = QByteArray::fromStdString(note.dump());
    if (out.open(QIODevice::WriteOnly) && out.write(text) == text.size()) out.commit();
}

// True when file is one the check downloaded: a regular file whose note names it with its size and
// digest. A file the user put there, or changed since, is not.
bool isOwnDownload(const QString& file) {
    const QFileInfo fi(file);
    if (fi.isSymLink() || !fi.isFile()) return false;
    QFile f(notePath(file));
    if (!f.open(QIODevice::ReadOnly) || f.size() > kNoteMaxBytes) return false;
    const QByteArray text = f.read(kNoteMaxBytes);
    const nlohmann::json note = nlohmann::json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!note.is_object()) return false;
    const auto size = note.find("size");
    if (manifest::manifestText(note, QStringLiteral("file")) != fi.fileName() || size == note.end() ||
        !size->is_number_integer() || size->get<qint64>() != fi.size())
        return false;
    const QString digest = manifest::manifestText(note, QStringLiteral("sha256"));
    return !digest.isEmpty() && digest == sha256Of(file);
}

// The new program must outlive this one, so it is started detached, or opened through the desktop
// on Windows. Setting the execute bits here also covers a file found in place rather than
// downloaded now.
bool start(const QString& program) {
#ifdef Q_OS_WIN
    return QDesktopServices::openUrl(QUrl::fromLocalFile(program));
#else
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner | QFileDevice::ExeUser |
                                       QFileDevice::ExeGroup | QFileDevice::ExeOther);
    return QProcess::startDetached(program, {}, QFileInfo(program).absolutePath());
#endif
}
}  // namespace

QString updateChannel(const QString& programFileName) {
    textkit::RegexHelper re;
    re.create(QStringLiteral("[a-zA-Z]+(?=\\s*\\(|\\.)"), programFileName);
    const QString code = re.matchCount() > 0 ? re.matchText(1) : QString();
    if (code == QLatin1String("www") || code == QLatin1String("up")) return QStringLiteral("qx");
    return code.size() == 2 ? code : QString();
}

UpdateFile updateFileFor(const QString& channel, const nlohmann::json& manifest) {
    if (channel == QLatin1String("qx"))
        return {manifest::manifestText(manifest, QStringLiteral("文件名")),
                manifest::manifestText(manifest, QStringLiteral("下载地址")),
                manifest::manifestText(manifest, QStringLiteral("sha256")), QStringLiteral("sha256")};
    QString name = manifest::manifestText(manifest, QStringLiteral("namec"));
    if (!channel.isEmpty()) name.replace(QStringLiteral("c.exe"), channel + QStringLiteral(".exe"));
    return {name, manifest::manifestText(manifest, QStringLiteral("urlc")),
            manifest::manifestText(manifest, QStringLiteral("sha256c")), QStringLiteral("sha256c")};
}

bool isPlainFileName(const QString& name) {
    // The leading-dot test shuts out "." and ".." as well as the names of notes. A length of 128
    // passes, 129 does not.
    if (name.isEmpty() || name.size() > 128 || name.startsWith(QLatin1Char('.')) || files::hasInvalidNameChar(name))
        return false;
    // Format characters are invisible and can reorder the shown text, as the right-to-left
    // override does, so the name a user reads could differ from the real one.
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return false;
    return true;
}

QList<int> versionNumbers(const QString& version) {
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() > kMaxVersionParts) return {};
    QList<int> numbers;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > kMaxVersionPartDigits) return {};
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return {};
        numbers << part.toInt();
    }
    return numbers;
}

int compareVersions(const QList<int>& a, const QList<int>& b) {
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

SignedManifest fetchSignedManifest(const QByteArray& key, const QString& url, const StopToken& stop) {
    SignedManifest m;
    const QByteArray body = manifest::fetchManifestBytes(url, stop, kManifestTimeoutSeconds, kManifestWhat, &m.problem);
    if (!m.problem.isEmpty() || stop.stopRequested()) return m;
    const QString signatureUrl = url + QStringLiteral(".sig");
    const net::TransferResult r =
        manifest::fetchSmall(signatureUrl, stop, kSignatureTimeoutSeconds, kSignatureMaxBytes);
    if (stop.stopRequested()) return m;
    if (!r.ok()) {
        m.problem = (r.tooLarge ? QStringLiteral("升级信息的签名超过 4 KB，不予采用：")
                                : QStringLiteral("无法获取升级信息的签名，升级信息不予采用：")) +
                    net::shownAddress(signatureUrl) +
                    (r.status ? QStringLiteral("（HTTP %1）").arg(r.status) : QString());
        return m;
    }
    const QByteArray sig = signature::decodeExact(r.body, signature::kSignatureBytes);
    switch (signature::verify(body, key, sig)) {
        case signature::Verdict::Valid:
            break;
        case signature::Verdict::BadKey:
            m.problem = badKeyLine();
            return m;
        case signature::Verdict::BadSignature:
            m.problem = QStringLiteral("升级信息的签名格式无效（应为 64 字节签名的 base64），升级信息不予采用：") +
                        net::shownAddress(signatureUrl);
            return m;
        case signature::Verdict::Mismatch:
            m.problem = QStringLiteral("升级信息的签名与发布公钥不符，升级信息不予采用：") + net::shownAddress(url);
            return m;
    }
    m.doc = manifest::parseManifest(body, url, kManifestWhat, &m.problem);
    return m;
}

void UpdateCheck(JobContext& ctx, const UpdateOptions& options) {
    const AppContext& app = ctx.app;
    const QString base = app.services.baseAddress(settings::kUpdateUrl);
    if (base.isEmpty()) {
        ctx.refuse(QStringLiteral("未设置升级服务器地址 update_url（服务设置）"));
        return;
    }
    // Without the release key nothing the server says can be trusted: not even asked.
    const QByteArray key = releaseKey(app);
    if (key.isEmpty()) {
        ctx.refuse(badKeyLine());
        return;
    }
    const QString folder = app.dataPath(kUpdateFolder);
    // What a killed check left: partial downloads no running one holds (each can be hundreds of MB).
    if (const int removed = net::removeStaleDownloadTemps(folder); removed > 0)
        ctx.log.append(QStringLiteral("已清理上次中断留下的临时文件：%1个").arg(removed));

    const SignedManifest manifest =
        fetchSignedManifest(key, base + QLatin1Char('/') + app.shortId + QStringLiteral("/index.json"), ctx.stop);
    const QString latest =
        manifest.doc.is_null() ? QString() : manifest::manifestText(manifest.doc, QStringLiteral("版本"));
    ctx.log.append(QStringLiteral("当前软件最新版：") + latest + QStringLiteral(" 当前软件版本：") + app.version);
    if (!manifest.problem.isEmpty()) ctx.log.append(manifest.problem);
    if (latest.isEmpty() || ctx.stopped()) return;

    // Only a newer version is offered: an older one, even signed, would bring back what it lacked.
    const QList<int> offered = versionNumbers(latest);
    const QList<int> current = versionNumbers(app.version);
    if (offered.isEmpty() || current.isEmpty()) {
        ctx.log.append(QStringLiteral("版本号无法比较（应为以点分隔的数字，如 4.10），未升级：") +
                       (offered.isEmpty() ? latest.left(64) : app.version));
        return;
    }
    const int order = compareVersions(offered, current);
    if (order == 0) return;
    if (order < 0) {
        ctx.log.append(QStringLiteral("服务器提供的版本v%1不比当前版本v%2新，未升级").arg(latest.left(64), app.version));
        return;
    }

    const QString program = options.programFileName.isEmpty()
                                ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                : options.programFileName;
    const UpdateFile file = updateFileFor(updateChannel(program), manifest.doc);
    // The server names the file, never where it goes: one plain name inside the update folder.
    if (!isPlainFileName(file.name)) {
        ctx.log.append(QStringLiteral("升级信息中的文件名无效，未升级：") + file.name.left(128));
        return;
    }
    if (!manifest::isHttpAddress(file.address)) {
        ctx.log.append(QStringLiteral("升级信息中没有有效的 http(s) 下载地址，未升级"));
        return;
    }
    if (!isSha256Text(file.sha256)) {
        ctx.log.append(QStringLiteral("升级信息中没有有效的 SHA-256 校验值（%1，64 位十六进制），未升级")
                           .arg(file.sha256Member));
        return;
    }
    const QString digest = file.sha256.toLower();
    const QString target = folder + QLatin1Char('/') + file.name;
    // A new version started from the update folder runs from there: an answer naming the program
    // itself must not get it replaced.
    const QString running =
        options.programPath.isEmpty() ? QCoreApplication::applicationFilePath() : options.programPath;
    if (isProgramFile(target, running)) {
        ctx.log.append(QStringLiteral("升级文件与正在运行的程序同名，未升级：") + QDir::toNativeSeparators(target));
        return;
    }

    if (!ctx.ask(QStringLiteral("升级提示"), QStringLiteral("发现新版本v") + latest + QStringLiteral("当前版本v") +
                                                 app.version + QStringLiteral(" 是否确认升级？"))) {
        ctx.log.append(QStringLiteral("取消升级"));
        return;
    }
    const QString shown = QDir::toNativeSeparators(target);
    ctx.log.append(QStringLiteral("即将升级，最新版保存路径：") + shown);

    if (files::isTaken(target)) {
        const QFileInfo there(target);
        if (there.isSymLink() || !there.isFile()) {
            ctx.log.append(QStringLiteral("该位置已有同名文件夹或链接，未升级：") + shown);
            return;
        }
        if (sha256Of(target) != digest) {
            const QString differs = QStringLiteral("已有的升级文件与升级信息中的 SHA-256 不符：") + shown;
            // Only a file an earlier check downloaded is replaced by a fresh download.
            if (!isOwnDownload(target)) {
                ctx.log.append(differs + QStringLiteral("；该文件不是升级时下载的，未删除，未升级"));
                return;
            }
            if (!QFile::remove(target)) {
                ctx.log.append(differs + QStringLiteral("，且无法删除，未升级"));
                return;
            }
            QFile::remove(notePath(target));
            ctx.log.append(differs + QStringLiteral("，已删除，重新下载"));
        }
    }
    if (!files::isTaken(target)) {
        createFolderPath(folder);
        ComponentDownloadOptions download = options.download;
        download.verify = [digest, target, shown](const QString& temp, const StopToken&) -> QString {
            const QString got = sha256Of(temp);
            if (got.isEmpty()) return QStringLiteral("无法读取下载的升级文件，未启动：") + shown;
            if (got != digest)
                return QStringLiteral("下载的升级文件与升级信息中的 SHA-256 不符，已删除，未启动：") + shown;
            // Noted before it takes its name, so a later check knows the file as its own.
            noteDownload(target, temp);
            return QString();
        };
        // Only a file that passed the check is put in place.
        if (!DownloadComponent(ctx, target, file.address, download).ok || ctx.stopped()) return;
    }

    if (!start(target)) {
        ctx.log.append(QStringLiteral("无法启动新版本：") + shown);
        return;
    }
    ctx.log.append(QStringLiteral("已启动新版本，程序即将退出"));
    if (!ctx.wait(options.startWaitMs)) return;
    if (ctx.window) ctx.window->endProgram();
}

void registerUpdateJobs(JobRegistry& registry) {
    registry.add({.name = QStringLiteral("update-check"),
                  .window = QStringLiteral("main"),
                  .button = kUpdateButton,
                  .toggle = false,
                  .run = [](JobContext& ctx) { UpdateCheck(ctx); },
                  .reenableAfterMs = 5000,
                  .description = QStringLiteral("检查新版本；确认后下载、校验签名、启动新版本并退出")});
}

const ToolModule& updateTool() {
    // One instance for the whole run, as callers receive a reference to it.
    static const ToolModule tool{.window = windows::kMain, .jobs = registerUpdateJobs};
    return tool;
}
