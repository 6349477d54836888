/*
 * Checks a server's manifest for another version and, once the user agrees, downloads, verifies
 * and starts it, then ends the program. UpdateCheck() drives this in order: manifest, question,
 * name and address, key, any file already at the target, download, start. An existing file and a
 * fresh one both go through checkUpdateSignature(), the fresh one while it still has its temporary
 * name. A hidden note beside a download records its size and digest, and decides whether a later
 * check may delete that file. A failed check or download ends the run before anything is started.
 */
#include "components/update.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QUrl>

#include "services/download.h"
#include "services/files.h"
#include "services/http.h"
#include "services/manifest.h"
#include "services/regex.h"
#include "services/signature.h"
#include "shell/appcontext.h"
#include "shell/job.h"
#include "shell/jobhost.h"
#include "shell/jobregistry.h"
#include "shell/runlog.h"

namespace {
// Downloads go to a folder of their own: nothing a server names can be a file of the user's.
const QString kUpdateFolder = QStringLiteral("data/升级");
constexpr qint64 kNoteMaxBytes = 4096;
constexpr qint64 kSignatureMaxBytes = 4096;
constexpr int kManifestTimeoutSeconds = 30;
constexpr int kSignatureTimeoutSeconds = 30;

const QString kPubkeyKey = QStringLiteral("update_pubkey");

QString badKeyLine() {
    return QStringLiteral(
        "升级公钥设置 update_pubkey 有误（应为 32 字节 Ed25519 公钥的 base64），"
        "无法确认升级文件可信，请在服务设置中改正");
}

// An empty result stands for a missing or malformed key. UpdateCheck() tests for it before
// downloading, as nothing could be accepted without one.
QByteArray releaseKey(const AppContext& app) {
    return signature::decodeExact(app.services.value(kPubkeyKey).toLatin1(), signature::kPublicKeyBytes);
}

// The signature of file beside its address: base64 text, fetched with a small bound.
QByteArray fetchSignature(const QString& address, const StopToken& stop, QString* problem) {
    // *problem is written only on failure, so the caller starts with an empty string and tests
    // that rather than the body. With a status of 0 the line leaves out the HTTP part.
    const http::TransferResult r = fetchSmall(address, stop, kSignatureTimeoutSeconds, kSignatureMaxBytes);
    if (!r.ok()) {
        *problem =
            (r.tooLarge ? QStringLiteral("升级文件的签名超过 4 KB：") : QStringLiteral("无法获取升级文件的签名：")) +
            shownAddress(address) + (r.status ? QStringLiteral("（HTTP %1）").arg(r.status) : QString());
        return {};
    }
    return r.body;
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
    // The tests run from cheap to costly, so the file is hashed only when name and size agree.
    // Parsing without exceptions turns broken JSON into a value that is not an object, and a size
    // stored as text is refused before get() could throw.
    if (fi.isSymLink() || !fi.isFile()) return false;
    QFile f(notePath(file));
    if (!f.open(QIODevice::ReadOnly) || f.size() > kNoteMaxBytes) return false;
    const QByteArray text = f.read(kNoteMaxBytes);
    const nlohmann::json note = nlohmann::json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!note.is_object()) return false;
    const auto size = note.find("size");
    if (manifestText(note, QStringLiteral("file")) != fi.fileName() || size == note.end() ||
        !size->is_number_integer() || size->get<qint64>() != fi.size())
        return false;
    const QString digest = manifestText(note, QStringLiteral("sha256"));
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
    RegexHelper re;
    re.create(QStringLiteral("[a-zA-Z]+(?=\\s*\\(|\\.)"), programFileName);
    const QString code = re.matchCount() > 0 ? re.matchText(1) : QString();
    if (code == QLatin1String("www") || code == QLatin1String("up")) return QStringLiteral("qx");
    return code.size() == 2 ? code : QString();
}

UpdateFile updateFileFor(const QString& channel, const nlohmann::json& manifest) {
    if (channel == QLatin1String("qx"))
        return {manifestText(manifest, QStringLiteral("文件名")), manifestText(manifest, QStringLiteral("下载地址"))};
    // The channel replaces the "c" before ".exe": "toolc.exe" becomes "toolab.exe" for "ab" and
    // stays as it is for an empty channel. Only the name varies; the address is urlc in both
    // cases.
    QString name = manifestText(manifest, QStringLiteral("namec"));
    if (!channel.isEmpty()) name.replace(QStringLiteral("c.exe"), channel + QStringLiteral(".exe"));
    return {name, manifestText(manifest, QStringLiteral("urlc"))};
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

// Unavailable means the file could not be judged, for want of a key or a signature; Invalid counts
// against the file itself. UpdateCheck() relies on the difference: Unavailable leaves an existing
// file alone, Invalid may lead to its removal.
SignatureCheck checkUpdateSignature(const AppContext& app, const QString& file, const QString& signatureAddress,
                                    const StopToken& stop) {
    const QByteArray key = releaseKey(app);
    if (key.isEmpty()) return {SignatureCheck::Unavailable, badKeyLine()};
    QString problem;
    const QByteArray text = fetchSignature(signatureAddress, stop, &problem);
    if (!problem.isEmpty()) return {SignatureCheck::Unavailable, problem};
    const QByteArray sig = signature::decodeExact(text, signature::kSignatureBytes);
    const QString shown = QDir::toNativeSeparators(file);
    switch (signature::verifyFile(file, key, sig)) {
        case signature::Verdict::Valid:
            return {SignatureCheck::Valid, {}};
        case signature::Verdict::BadKey:
            return {SignatureCheck::Unavailable, badKeyLine()};
        case signature::Verdict::BadSignature:
            return {SignatureCheck::Invalid, QStringLiteral("升级文件的签名格式无效（应为 64 字节签名的 base64）：") +
                                                 shownAddress(signatureAddress)};
        case signature::Verdict::Mismatch:
            return {SignatureCheck::Invalid, QStringLiteral("升级文件的签名与发布公钥不符：") + shown};
        case signature::Verdict::Unreadable:
            break;
    }
    return {SignatureCheck::Invalid, QStringLiteral("无法读取升级文件：") + shown};
}

void UpdateCheck(JobContext& ctx, const UpdateOptions& options) {
    const AppContext& app = ctx.app;
    const QString base = app.services.baseAddress(QStringLiteral("update_url"));
    if (base.isEmpty()) {
        ctx.refuse(QStringLiteral("未设置升级服务器地址 update_url（服务设置）"));
        return;
    }
    const QString folder = app.dataPath(kUpdateFolder);
    // What a killed check left: partial downloads no running one holds (each can be hundreds of MB).
    if (const int removed = removeStaleDownloadTemps(folder); removed > 0)
        ctx.log.append(QStringLiteral("已清理上次中断留下的临时文件：%1个").arg(removed));

    QString reason;
    const nlohmann::json manifest =
        fetchManifest(base + QLatin1Char('/') + app.shortId + QStringLiteral("/index.json"), ctx.stop,
                      kManifestTimeoutSeconds, QStringLiteral("升级信息"), &reason);
    const QString latest = manifest.is_null() ? QString() : manifestText(manifest, QStringLiteral("版本"));
    ctx.log.append(QStringLiteral("当前软件最新版：") + latest + QStringLiteral(" 当前软件版本：") + app.version);
    if (!reason.isEmpty()) ctx.log.append(reason);
    // Versions are compared as text, without order: against "1.2", a manifest saying "1.2.0"
    // counts as another version.
    if (latest.isEmpty() || latest == app.version || ctx.stopped()) return;

    const QString program = options.programFileName.isEmpty()
                                ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                : options.programFileName;
    const UpdateFile file = updateFileFor(updateChannel(program), manifest);

    if (!ctx.ask(QStringLiteral("升级提示"), QStringLiteral("发现新版本v") + latest + QStringLiteral("当前版本v") +
                                                 app.version + QStringLiteral(" 是否确认升级？"))) {
        ctx.log.append(QStringLiteral("取消升级"));
        return;
    }
    // The server names the file, never where it goes: one plain name inside the update folder.
    if (!isPlainFileName(file.name)) {
        ctx.log.append(QStringLiteral("升级信息中的文件名无效，未升级：") + file.name.left(128));
        return;
    }
    if (!isHttpAddress(file.address)) {
        ctx.log.append(QStringLiteral("升级信息中没有有效的 http(s) 下载地址，未升级"));
        return;
    }
    if (releaseKey(app).isEmpty()) {
        ctx.log.append(badKeyLine());
        return;
    }
    const QString target = folder + QLatin1Char('/') + file.name;
    // A new version started from the update folder runs from there: an answer naming the program
    // itself must not get it checked against the new release and deleted.
    const QString running =
        options.programPath.isEmpty() ? QCoreApplication::applicationFilePath() : options.programPath;
    if (isProgramFile(target, running)) {
        ctx.log.append(QStringLiteral("升级文件与正在运行的程序同名，未升级：") + QDir::toNativeSeparators(target));
        return;
    }
    ctx.log.append(QStringLiteral("即将升级，最新版保存路径：") + QDir::toNativeSeparators(target));
    const QString signatureAddress = file.address + QStringLiteral(".sig");

    if (files::isTaken(target)) {
        const SignatureCheck check =
            QFileInfo(target).isFile()
                ? checkUpdateSignature(app, target, signatureAddress, ctx.stop)
                : SignatureCheck{SignatureCheck::Unavailable,
                                 QStringLiteral("该位置已有同名文件夹或链接，未升级：") + QDir::toNativeSeparators(target)};
        // Asked before the result is used, because a stop during the signature fetch can also end
        // as Unavailable and would be logged as a fetch problem.
        if (ctx.stopped()) return;
        if (check.result == SignatureCheck::Unavailable) {
            ctx.log.append(check.problem);
            return;
        }
        if (check.result == SignatureCheck::Invalid) {
            // Only a file an earlier check downloaded is replaced by a fresh download.
            if (!isOwnDownload(target)) {
                ctx.log.append(check.problem + QStringLiteral("；该文件不是升级时下载的，未删除，未升级"));
                return;
            }
            if (!QFile::remove(target)) {
                ctx.log.append(check.problem + QStringLiteral("，且无法删除，未升级"));
                return;
            }
            // After the file, not before: had the removal failed, the note would still mark the
            // file as an own download for the next check.
            QFile::remove(notePath(target));
            ctx.log.append(check.problem + QStringLiteral("，已删除，重新下载"));
        }
    }
    // Asked again instead of an else, since the branch above may have removed the file. A target
    // that passed its check skips the download, which is also how a run stopped after its download
    // is picked up later.
    if (!files::isTaken(target)) {
        createFolderPath(folder);
        ComponentDownloadOptions download = options.download;
        const AppContext* appPtr = &app;
        // Runs on the download's worker. The pointer to app stays valid because
        // DownloadComponent() joins that worker before it returns. The file is judged under its
        // temporary name, so a refused one does not appear at target.
        download.verify = [appPtr, signatureAddress, target](const QString& temp, const StopToken& stop) -> QString {
            const SignatureCheck check = checkUpdateSignature(*appPtr, temp, signatureAddress, stop);
            if (check.result != SignatureCheck::Valid)
                return check.problem + QStringLiteral("，已删除下载的文件，未启动");
            // Noted before it takes its name, so a later check knows the file as its own.
            noteDownload(target, temp);
            return QString();
        };
        // Only a file that passed the check is put in place.
        if (!DownloadComponent(ctx, target, file.address, download).ok || ctx.stopped()) return;
    }

    if (!start(target)) {
        ctx.log.append(QStringLiteral("无法启动新版本：") + QDir::toNativeSeparators(target));
        return;
    }
    ctx.log.append(QStringLiteral("已启动新版本，程序即将退出"));
    // When the wait reports false, the program stays up although the new one was started. Without
    // a host, ending is left to the caller.
    if (!ctx.wait(options.startWaitMs)) return;
    if (ctx.host) ctx.host->endProgram();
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
