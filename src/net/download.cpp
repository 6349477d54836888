/*
 * Fetches a file or picture into a hidden temporary file beside its destination, checks it there
 * and only then renames it. DownloadToFile works towards a given name under a policy for existing
 * files, while DownloadImage picks the extension from the content. Both pass through openTemp, a
 * fetching step and nameTemp in that order, and remove the temporary file when a later step fails.
 * Reasons travel through the optional failure string of the options, which a requested stop leaves
 * empty.
 */
#include "net/download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRandomGenerator>
#include <QUrl>

#include "files/files.h"
#include "media/imagecheck.h"
#include "net/http.h"
#include "shell/job.h"
#include "shell/serviceconfig.h"

namespace net {

namespace {

// ".jpg" for "a.jpg", "" for "a" (a leading dot of a hidden file is no extension).
QString extensionOf(const QString& path) {
    // Only the last path part counts, so a dot in a folder name is ignored; "a.tar.gz" gives
    // ".gz".
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot) : QString();
}

// Partial downloads: the prefix and up to eight base-36 digits.
constexpr files::TemporaryNames kDownloadTemporaries{".zelvor-dl-", 1, 8};
// Taken from the pattern that removeStaleDownloadTemps passes on, so the names created and the
// names cleaned up stay in step.
const QString kTempPrefix = QString::fromLatin1(kDownloadTemporaries.prefix);
constexpr int kDefaultTimeoutSeconds = 3600;

// The caller may pass no string at all; an empty reason clears an older one.
void fail(QString* failure, const QString& why) {
    if (failure) *failure = why;
}

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / (1024 * 1024));
}

// A new, empty file beside target with an unused hidden name of our own, held while it is open; the
// partial download lives there. The name is short, so a target name near the file system's limit
// still fits.
bool openTemp(const QString& target, QFile& file) {
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The modulus is 36 to the power of 8, so the number never needs more than the eight
        // base-36 digits the cleanup pattern allows.
        file.setFileName(info.absolutePath() + QLatin1Char('/') + kTempPrefix +
                         QString::number(QRandomGenerator::global()->generate64() % 2821109907456ULL, 36));
        // NewOnly makes creation fail if the name exists, so two downloads cannot end up sharing
        // one partial file.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            files::holdTemporary(file.handle());
            return true;
        }
        // Another name is tried only after an open error in a folder that exists, as with a name
        // already in use. In a missing folder a new name would not help, so the loop ends at once.
        if (file.error() != QFileDevice::OpenError || !QFileInfo(info.absolutePath()).isDir()) return false;
    }
    return false;
}

// Gives the finished partial file its name, never over an existing file. It stays open, and so held,
// until it has the name: a cleanup meanwhile never takes it for a leftover.
bool nameTemp(QFile& temp, const QString& name) {
#ifdef Q_OS_WIN
    temp.close();  // an open file cannot be renamed there
#endif
    // When the move fails the file keeps its temporary name, so the caller can try another name or
    // remove it.
    if (!files::plainMove(temp.fileName(), name)) return false;
    temp.close();
    return true;
}

bool copyLocal(const QString& url, QFile& out, const DownloadOptions& o) {
    QFile in(QUrl(url).toLocalFile());
    if (!in.open(QIODevice::ReadOnly)) {
        fail(o.failure, QStringLiteral("无法读取文件：") + in.errorString());
        return false;
    }
    char buf[1 << 16];
    qint64 total = 0;
    for (;;) {
        // Checked before each block of at most 64 KB, so a stop takes effect within a large file;
        // no reason is recorded.
        if (o.stop && o.stop->stopRequested()) return false;
        const qint64 n = in.read(buf, sizeof buf);
        if (n < 0) {
            fail(o.failure, QStringLiteral("无法读取文件：") + in.errorString());
            return false;
        }
        if (n == 0) return true;
        total += n;
        // Tested before the write, so the partial file never grows beyond the limit; a file of
        // exactly maxBytes passes.
        if (o.maxBytes > 0 && total > o.maxBytes) {
            fail(o.failure, QStringLiteral("文件超过 %1 MB 上限").arg(megabytes(o.maxBytes)));
            return false;
        }
        if (out.write(buf, n) != n) {
            fail(o.failure, QStringLiteral("无法写入临时文件：") + out.errorString());
            return false;
        }
    }
}

// data:[<media type>][;base64],<data>; the decoded bytes are bounded like a download.
bool decodeData(const QString& url, QFile& out, const DownloadOptions& o) {
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (comma < 0) {
        fail(o.failure, QStringLiteral("data: 地址缺少数据"));
        return false;
    }
    const bool base64 = url.left(comma).endsWith(QStringLiteral(";base64"), Qt::CaseInsensitive);
    // Percent-decoding comes first for both forms, since the +, / and = of base64 may themselves
    // be escaped in an address.
    QByteArray payload = QByteArray::fromPercentEncoding(url.mid(comma + 1).toUtf8());
    QByteArray bytes;
    if (base64) {
        // Line breaks and blanks are stripped because the strict decoding below would reject them.
        payload.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; });
        // An early estimate that avoids decoding a hopelessly large payload: four characters give
        // at most three bytes, and the 3 spare bytes allow for padding. With a limit of 10, 16
        // characters (12) go on to the exact test further down, which two padding characters let
        // them pass, while 20 (15) are refused here.
        if (o.maxBytes > 0 && payload.size() / 4 * 3 > o.maxBytes + 3) {
            fail(o.failure, QStringLiteral("文件超过 %1 MB 上限").arg(megabytes(o.maxBytes)));
            return false;
        }
        auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            fail(o.failure, QStringLiteral("data: 地址的 base64 数据有误"));
            return false;
        }
        bytes = std::move(*decoded);
    } else {
        bytes = std::move(payload);
    }
    if (o.maxBytes > 0 && bytes.size() > o.maxBytes) {
        fail(o.failure, QStringLiteral("文件超过 %1 MB 上限").arg(megabytes(o.maxBytes)));
        return false;
    }
    if (out.write(bytes) != bytes.size()) {
        fail(o.failure, QStringLiteral("无法写入临时文件：") + out.errorString());
        return false;
    }
    return true;
}

bool fetch(const QString& url, QFile& out, const DownloadOptions& o) {
    // Local files bypass the network code but keep the same stop, size limit and failure texts.
    if (url.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) return copyLocal(url, out, o);
    Transfer t;
    t.url = encodeUrl(url);
    t.protocols = "http,https,ftp,ftps";
    t.headers << "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)"
              << "Cache-Control: no-cache"
              << "Pragma: no-cache";
    t.connectTimeoutMs = 30000;
    const int seconds = o.timeoutSeconds > 0 ? o.timeoutSeconds : kDefaultTimeoutSeconds;
    t.totalTimeoutMs = seconds * 1000;
    // A server that trickles a few bytes a second would otherwise hold the file for hours.
    t.lowSpeedBytes = o.lowSpeedBytes;
    // Zero or less passes 0 on as the stall limit.
    t.stallTimeoutMs = o.lowSpeedSeconds > 0 ? o.lowSpeedSeconds * 1000 : 0;
    t.maxBodyBytes = o.maxBytes;
    // An error status is read to its end like any answer (not cut off), so a kept connection
    // survives a missing file of a set.
    t.failOnHttpError = false;
    t.stop = o.stop;
    t.progress = o.progress;
    bool written = true;
    // Returning false on a short write reports the fault to the transfer. The flag outlives the
    // call, so a full disk can be told from a network failure afterwards.
    t.sink = [&out, &written](const char* data, size_t len) {
        written = out.write(data, qint64(len)) == qint64(len);
        return written;
    };
    const TransferResult r = perform(t, o.session);
    const bool web = url.startsWith(QStringLiteral("http"), Qt::CaseInsensitive);
    // Since error statuses are read to the end, a 404 page arrives as a successful transfer and
    // has already been written to out; the status has to be tested here, and the caller then
    // discards the file. The test covers http and https only, as reply numbers of ftp have other
    // meanings.
    if (r.ok() && web && r.status >= 400) {
        fail(o.failure, QStringLiteral("下载失败（服务器答复 %1）").arg(r.status));
        return false;
    }
    if (r.ok()) return true;
    // The specific causes come before the general one, so the text names the limit or the disk
    // rather than the library's message. A stop falls through without a reason.
    if (r.tooLarge)
        fail(o.failure, QStringLiteral("文件超过 %1 MB 上限").arg(megabytes(o.maxBytes)));
    else if (r.timedOut)
        fail(o.failure, QStringLiteral("下载没有按时完成（总时限 %1 秒；或连续 %2 秒每秒不足 %3 字节）")
                            .arg(seconds)
                            .arg(o.lowSpeedSeconds)
                            .arg(o.lowSpeedBytes));
    else if (!written)
        fail(o.failure, QStringLiteral("无法写入临时文件：") + out.errorString());
    else if (r.stage != TransferStage::Stopped)
        fail(o.failure, QStringLiteral("下载失败（%1）").arg(r.error));
    return false;
}

// TooLarge is kept apart from Incomplete so that pictureFault can state the dimensions;
// isCompleteImage treats both as no.
enum class PictureCheck { Whole, Incomplete, TooLarge };

// Whether the file is a whole picture: its format's structure up to the end, then its header (and with
// decode, every pixel) read; a header beyond the pixel limit is never decoded. size gets the header's.
PictureCheck checkPicture(const QString& path, bool decode, QSize* size = nullptr) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return PictureCheck::Incomplete;
    const QByteArray b = file.readAll();
    file.close();
    // The structure is tested before Qt reads anything, because a readable header says nothing
    // about a missing end.
    if (!media::isCompleteImageData(b)) return PictureCheck::Incomplete;
    // Without Qt's WebP plugin the length its header names is all that can be checked.
    if (b.startsWith("RIFF") && !QImageReader::supportedImageFormats().contains("webp")) return PictureCheck::Whole;
    QImageReader reader(path);
    const QSize header = reader.size();
    // Stored before the tests below, so the caller has the dimensions when the answer is TooLarge.
    if (size) *size = header;
    if (!reader.canRead() || !header.isValid()) return PictureCheck::Incomplete;
    if (!media::withinPixelLimit(header)) return PictureCheck::TooLarge;
    if (!decode) return PictureCheck::Whole;
    media::allowDecodingUpToPixelLimit();
    // The reservation is a named local so that it lasts until read() has returned; the product is
    // taken in 64 bits.
    media::PixelReservation memory(qint64(header.width()) * header.height(), nullptr);
    return reader.read().isNull() ? PictureCheck::Incomplete : PictureCheck::Whole;
}

// The failure line of a downloaded file that is no usable picture; empty when it is one.
QString pictureFault(const QString& path, bool decode) {
    QSize size;
    switch (checkPicture(path, decode, &size)) {
        case PictureCheck::Whole:
            return {};
        case PictureCheck::TooLarge:
            return media::pixelLimitText(size);
        default:
            return QStringLiteral("图片不完整或无法读取");
    }
}

}  // namespace

bool isCompleteImage(const QString& path, bool decode) {
    return checkPicture(path, decode) == PictureCheck::Whole;
}

// These are the same five endings imageExtension can return; a new format belongs in both.
const QStringList& imageExtensions() {
    static const QStringList list{QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".gif"),
                                  QStringLiteral(".webp"), QStringLiteral(".bmp")};
    return list;
}

// Goes by the leading bytes, not by the address or a declared type. RIFF is a general container,
// so the WEBP mark after its four-byte length is required too, which leaves out a WAV file. "BM"
// is only two letters, so a BMP must also have its full 14-byte file header. The 16 bytes
// DownloadImage reads are enough for every test.
QString imageExtension(const QByteArray& head) {
    if (head.startsWith("\xFF\xD8\xFF")) return QStringLiteral(".jpg");
    if (head.startsWith("\x89PNG\r\n\x1A\n")) return QStringLiteral(".png");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return QStringLiteral(".gif");
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return QStringLiteral(".webp");
    if (head.startsWith("BM") && head.size() >= 14) return QStringLiteral(".bmp");
    return {};
}

int removeStaleDownloadTemps(const QString& folder, const QDateTime& writtenBefore) {
    return files::removeStaleTemporaries(folder, kDownloadTemporaries, false, writtenBefore);
}

namespace {
QString withScheme(const QString& url) {
    return url.contains(QStringLiteral("://")) ? url.trimmed() : QStringLiteral("http://") + url.trimmed();
}
}  // namespace

// The stop token and failure string are kept as pointers, so both must outlive the download that
// uses these options.
DownloadOptions pictureDownload(const ServiceConfig& services, const StopToken* stop, QString* failure) {
    DownloadOptions o;
    o.stop = stop;
    o.timeoutSeconds = services.timeoutSeconds(120);
    o.maxBytes = services.maxImageBytes();
    o.wholeImage = true;
    o.failure = failure;
    return o;
}

// Returns true when the target may be used, which includes a file already there under the default
// policy. Empty arguments, a stop and a lack of free numbers give false with no reason.
bool DownloadToFile(const QString& url, const QString& target, ExistingFilePolicy policy,
                    const DownloadOptions& options) {
    fail(options.failure, {});
    if (url.trimmed().isEmpty() || target.isEmpty()) return false;
    const QString address = withScheme(url);

    QStringList candidates{target};
    bool replace = false;
    if (files::isTaken(target)) {
        switch (policy) {
            case ExistingFilePolicy::Replace:
                // A folder of that name is never removed, only reported.
                if (QFileInfo(target).isDir() || !QFile::remove(target)) {
                    fail(options.failure, QStringLiteral("无法替换已有文件"));
                    return false;
                }
                replace = true;
                break;
            case ExistingFilePolicy::Number: {
                // With "a.jpg" taken the candidates are "a(1).jpg" to "a(99).jpg", less those
                // already in use. If the target itself is free, it stays the only candidate.
                const QString ext = extensionOf(target);
                const QString stem = target.chopped(ext.size());
                candidates.clear();
                for (int n = 1; n <= 99; ++n) {
                    const QString c = stem + QLatin1Char('(') + QString::number(n) + QLatin1Char(')') + ext;
                    if (!files::isTaken(c)) candidates << c;
                }
                if (candidates.isEmpty()) return false;
                break;
            }
            // The existing file counts as success, and nothing is fetched.
            default:
                return true;
        }
    }

    QFile temp;
    if (!openTemp(target, temp)) {
        fail(options.failure, QStringLiteral("无法在目标文件夹里创建临时文件：") + temp.errorString());
        return false;
    }
    const bool fetched = fetch(address, temp, options);
    // The checks below open the file by its name, so buffered bytes must be written out first; the
    // flush also brings a late write error to light.
    bool usable = fetched && temp.flush();
    if (fetched && !usable) fail(options.failure, QStringLiteral("无法写入临时文件：") + temp.errorString());
    if (usable && options.wholeImage) {
        const QString fault = pictureFault(temp.fileName(), options.decodeImage);
        if (!fault.isEmpty()) {
            fail(options.failure, fault);
            usable = false;
        }
    }
    // The caller's own check sees the temporary file, after the picture test, and refuses it by
    // returning a text.
    if (usable && options.check) {
        const QString refused = options.check(temp.fileName());
        if (!refused.isEmpty()) {
            fail(options.failure, refused);
            usable = false;
        }
    }
    if (!usable) {
        temp.remove();
        return false;
    }
    // Never over a file that appeared meanwhile, except the one Replace has just deleted.
    for (const QString& c : candidates) {
        if (replace) QFile::remove(c);
        // A number free before the download may have been taken since; the next candidate is then
        // tried. Other policies have a single name and stop after one attempt.
        if (nameTemp(temp, c)) return true;
        if (policy != ExistingFilePolicy::Number) break;
    }
    fail(options.failure, QStringLiteral("无法把下载的文件改成目标文件名（该位置已有文件、文件夹或不可写）：") +
                              QDir::toNativeSeparators(target));
    temp.remove();
    return false;
}

// Returns the final path, or an empty string on failure. The extension is unknown until the bytes
// are in, so base only tells openTemp which folder to use.
QString DownloadImage(const QString& url, const QString& folder, const QString& stem, const DownloadOptions& options) {
    fail(options.failure, {});
    const QString address = url.trimmed();
    if (address.isEmpty() || stem.isEmpty()) return {};
    const QString base = folder + QLatin1Char('/') + stem;
    QFile temp;
    if (!openTemp(base, temp)) {
        fail(options.failure, QStringLiteral("无法在目标文件夹里创建临时文件：") + temp.errorString());
        return {};
    }
    const bool fetched = address.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive)
                             ? decodeData(address, temp, options)
                             : fetch(withScheme(address), temp, options);
    const bool written = temp.flush();
    QString target;
    if (fetched && written) {
        QString ext, fault;
        // A second handle is needed because temp is open for writing only. It is closed before
        // nameTemp runs, as Windows does not rename a file that is still open.
        QFile head(temp.fileName());
        if (head.open(QIODevice::ReadOnly)) ext = imageExtension(head.read(16));
        head.close();
        if (ext.isEmpty())
            fail(options.failure, QStringLiteral("内容不是图片（JPEG、PNG、GIF、WebP 或 BMP）"));
        else if (!(fault = pictureFault(temp.fileName(), options.decodeImage)).isEmpty())
            fail(options.failure, fault);
        else if (nameTemp(temp, base + ext))  // never over an existing file
            target = base + ext;
        else
            fail(options.failure, QStringLiteral("无法把下载的文件改成目标文件名（该名称已被占用或不可写）：") +
                                      QDir::toNativeSeparators(base + ext));
    } else if (fetched) {
        fail(options.failure, QStringLiteral("无法写入临时文件：") + temp.errorString());
    }
    // An empty target covers every failure above, including a stop, so no partial file is left
    // under its temporary name.
    if (target.isEmpty()) temp.remove();
    return target;
}

}  // namespace net
