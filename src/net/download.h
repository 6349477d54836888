#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class ServiceConfig;
class StopToken;

namespace net {

class Session;

enum class ExistingFilePolicy { Replace = 0, Number = 1, Skip = 2 };

// Bytes received so far and expected (0 while unknown), on the downloading thread.
using DownloadProgress = std::function<void(qint64 done, qint64 total)>;

struct DownloadOptions {
    const StopToken* stop = nullptr;   // a stop request ends the transfer promptly
    int timeoutSeconds = 0;            // the whole transfer; 0: one hour
    qint64 maxBytes = 0;               // a larger file (announced or received) fails at once; 0: no cap
    int lowSpeedBytes = 1024;          // slower than this many bytes a second ...
    int lowSpeedSeconds = 60;          // ... for this many seconds ends the transfer
    bool wholeImage = false;           // the file must be a complete picture (isCompleteImage)
    bool decodeImage = true;           // with wholeImage: every pixel decoded too; false: structure and header
    QString* failure = nullptr;        // a failed download says why here, in one short line
    DownloadProgress progress;         // called as bytes arrive (network transfers)
    // Runs on the complete file, still under its temporary name, before it takes the target's name:
    // empty to go on, else why the file is refused (the download then fails with that reason).
    std::function<QString(const QString& file)> check;
    Session* session = nullptr;  // a batch's kept connection (network transfers); null: one per call
};

// A job's picture fetch: no larger than max_image_mb, within the service time-out (http_timeout, else
// 120 s), a complete picture; the reason of a failure goes to failure.
DownloadOptions pictureDownload(const ServiceConfig& services, const StopToken* stop, QString* failure);

// Fetches url into target (no cache). A failed download leaves no partial file at the target.
// "://"-less addresses get "http://"; file:// addresses are copied. The target's folder must exist.
// The partial file is a hidden ".zelvor-dl-…" file beside the target (short, so any target name fits),
// held (files::holdTemporary) until it has its name.
bool DownloadToFile(const QString& url, const QString& target, ExistingFilePolicy policy,
                    const DownloadOptions& options = {});

// Fetches a picture into folder as stem + the extension its content shows (".jpg", ".png", ".gif",
// ".webp" or ".bmp"), never over an existing file; the content must be a complete picture. Takes
// what DownloadToFile takes (http, https, file:// copies) and data: addresses, whose decoded size
// options.maxBytes bounds too. Returns the file's path; empty on failure (options.failure says why).
QString DownloadImage(const QString& url, const QString& folder, const QString& stem,
                      const DownloadOptions& options = {});

// ".jpg", ".png", ".gif", ".webp" or ".bmp" from a picture's first bytes; empty for anything else.
QString imageExtension(const QByteArray& head);
// Every extension imageExtension gives, ".jpg" first.
const QStringList& imageExtensions();

// Removes the partial files a killed download left in folder: those no running download holds and,
// when writtenBefore is valid, last written before it. Returns how many went.
int removeStaleDownloadTemps(const QString& folder, const QDateTime& writtenBefore = {});

// True when the file is a picture that is all there (isCompleteImageData) of at most kMaxImagePixels,
// and the whole image decodes (decode false: its header reads; a fraction of the time, for sets of
// hundreds of pictures).
bool isCompleteImage(const QString& path, bool decode = true);

}  // namespace net
