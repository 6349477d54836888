/*
 * Fetches a URL into a file, and cuts a strip off the bottom of a picture. A download first
 * settles which names it may take, then streams into a hidden temporary file beside the target,
 * which is renamed into place once the whole body is written and removed on failure. Cropping is
 * separate: it decodes the picture, keeps the upper rows and writes them through QSaveFile, so
 * source and target may be the same file. A failed download returns false, a failed crop returns
 * silently.
 */
#include "services/download.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrl>

#include "services/http.h"
#include "shell/job.h"

namespace {

// ".jpg" for "a.jpg", "" for "a" (a leading dot of a hidden file is no extension).
QString extensionOf(const QString& path) {
    // The folders are cut off first so that a dot in one does not count: /v1.2/clip gives an empty
    // string.
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot) : QString();
}

// exists() follows links and is false for a dangling one, which still occupies the name.
bool existsOrLink(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A new, empty file beside target with an unused hidden name; the partial download lives there.
bool openTemp(const QString& target, QFile& file) {
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        file.setFileName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
                         QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".part"));
        // NewOnly refuses a name in use, so a clash costs one attempt and a new random number. A
        // missing folder ends the loop at once, as another name would not help.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return true;
        if (file.error() != QFileDevice::OpenError || !QFileInfo(info.absolutePath()).isDir()) return false;
    }
    return false;
}

bool fetch(const QString& url, QFile& out, const StopToken* stop, int timeoutSeconds,
           const DownloadProgress& progress) {
    if (url.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        QFile in(QUrl(url).toLocalFile());
        if (!in.open(QIODevice::ReadOnly)) return false;
        char buf[1 << 16];
        for (;;) {
            // Asked before each block of up to 64 KiB, so a large local copy can be stopped
            // midway; timeoutSeconds and progress play no part in this branch.
            if (stop && stop->stopRequested()) return false;
            const qint64 n = in.read(buf, sizeof buf);
            if (n < 0) return false;
            if (n == 0) return true;
            if (out.write(buf, n) != n) return false;
        }
    }
    http::Transfer t;
    t.url = http::encodeUrl(url);
    t.protocols = "http,https,ftp,ftps";
    t.headers << "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)"
              << "Cache-Control: no-cache"
              << "Pragma: no-cache";
    t.connectTimeoutMs = 30000;
    t.totalTimeoutMs = timeoutSeconds > 0 ? timeoutSeconds * 1000 : 0;
    t.failOnHttpError = true;
    t.stop = stop;
    t.sink = [&out](const char* data, size_t len) { return out.write(data, qint64(len)) == qint64(len); };
    t.progress = progress;
    return http::perform(t).ok();
}

}  // namespace

bool DownloadToFile(const QString& url, const QString& target, ExistingFilePolicy policy, const StopToken* stop,
                    int timeoutSeconds, const DownloadProgress& progress) {
    if (url.trimmed().isEmpty() || target.isEmpty()) return false;
    const QString address =
        url.contains(QStringLiteral("://")) ? url.trimmed() : QStringLiteral("http://") + url.trimmed();

    QStringList candidates{target};
    bool replace = false;
    if (existsOrLink(target)) {
        switch (policy) {
            case ExistingFilePolicy::Replace:
                if (QFileInfo(target).isDir() || !QFile::remove(target)) return false;
                replace = true;
                break;
            case ExistingFilePolicy::Number: {
                const QString ext = extensionOf(target);
                const QString stem = target.chopped(ext.size());
                // The plain name is taken, so only numbered ones are offered: with clip.mp4 and
                // clip(1).mp4 present the list starts at clip(2).mp4. The later ones are spares
                // for the rename loop below.
                candidates.clear();
                for (int n = 1; n <= 99; ++n) {
                    const QString c = stem + QLatin1Char('(') + QString::number(n) + QLatin1Char(')') + ext;
                    if (!existsOrLink(c)) candidates << c;
                }
                if (candidates.isEmpty()) return false;
                break;
            }
            default:
                // The existing file counts as success and nothing is fetched.
                return true;
        }
    }

    QFile temp;
    if (!openTemp(target, temp)) return false;
    const bool fetched = fetch(address, temp, stop, timeoutSeconds, progress);
    // Buffered data may fail to reach the disk only at this point, and close() returns nothing, so
    // the result is taken first.
    const bool written = temp.flush();
    temp.close();
    if (!fetched || !written) {
        temp.remove();
        return false;
    }
    // Never over a file that appeared meanwhile (rename() refuses an existing name), except the one
    // Replace has just deleted.
    for (const QString& c : candidates) {
        // Clears a file that took the name during the download; usually there is none and the
        // remove does nothing.
        if (replace) QFile::remove(c);
        if (temp.rename(c)) return true;
        if (policy != ExistingFilePolicy::Number) break;
    }
    temp.remove();
    return false;
}

void CropBottomByPercent(const QString& source, const QString& target, int percent) {
    const QString out = target.isEmpty() ? source : target;
    // The result is truncated: 25 percent off 101 rows is 75.75 and keeps 75.
    auto keptRows = [percent](int height) { return int(double(height) * (1.0 - double(percent) / 100.0)); };

    QImageReader reader(source);
    reader.setAutoTransform(true);  // the bottom the user sees, also for photos stored rotated
    const QSize size = reader.size();
    bool clipped = false;
    // The clip rectangle counts in stored rows, before any turn, so a rotated photo is decoded
    // whole and cut afterwards.
    if (size.isValid() && reader.transformation() == QImageIOHandler::TransformationNone) {
        const int rows = keptRows(size.height());
        if (rows <= 0) return;
        if (rows < size.height()) {
            // Only the kept rows are decoded (JPEG stops early); other readers clip after reading.
            reader.setClipRect(QRect(0, 0, size.width(), rows));
            // Keeps the cut from being made twice: 1000 rows less 25 percent are 750, and a second
            // pass would leave 562.
            clipped = true;
        }
    }
    QImage image = reader.read();
    if (image.isNull()) return;
    if (!clipped) {
        const int rows = keptRows(image.height());
        if (rows <= 0) return;
        if (rows != image.height()) image = image.copy(0, 0, image.width(), rows);
    }

    const QString ext = extensionOf(out).toLower();
    QByteArray format;
    // Both spellings become jpg so that the quality set below applies to either.
    if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg"))
        format = "jpg";
    else if (ext == QLatin1String(".png"))
        format = "png";
    else if (ext == QLatin1String(".bmp"))
        format = "bmp";
    else
        format = ext.mid(1).toLatin1();
    // The file at out is replaced only by commit(), so a failed write leaves it as it was, which
    // matters when out is the source.
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly)) return;
    QImageWriter writer(&file, format);
    if (format == "jpg") writer.setQuality(80);
    if (!writer.write(image)) {
        file.cancelWriting();
        return;
    }
    file.commit();
}
