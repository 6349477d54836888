#include "images/imagecrop.h"

#include <turbojpeg.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "files/files.h"
#include "media/imagecheck.h"
#include "net/download.h"
#include "shell/job.h"

namespace imagecrop {

namespace jpeg {
namespace {
struct HandleCloser {
    void operator()(void* h) const { tjDestroy(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}
}  // namespace

bool readHeader(const QByteArray& jpeg, Header& header) {
    Handle h(tjInitDecompress());
    if (!h || jpeg.isEmpty()) return false;
    int width = 0, height = 0, subsamp = -1, colorspace = -1;
    if (tjDecompressHeader3(h.get(), bytes(jpeg), static_cast<unsigned long>(jpeg.size()), &width, &height, &subsamp,
                            &colorspace) != 0)
        return false;
    if (subsamp < 0 || subsamp >= TJ_NUMSAMP || width <= 0 || height <= 0) return false;
    header = Header{width, height, tjMCUHeight[subsamp], colorspace};
    return true;
}

Cropped cropRows(const QByteArray& jpeg, int top, int rows) {
    const auto fail = [](Cropped::Kind kind, const QString& why) { return Cropped{kind, {}, why}; };
    Header header;
    if (!readHeader(jpeg, header)) return fail(Cropped::Failed, QStringLiteral("不是可无损处理的JPEG"));
    // The transform allocates the whole coefficient image from the header's size, however small the file.
    if (!media::withinPixelLimit(QSize(header.width, header.height)))
        return fail(Cropped::TooLarge, media::pixelLimitText(QSize(header.width, header.height)));
    if (top < 0 || rows <= 0 || qint64(top) + rows > header.height)
        return fail(Cropped::Failed, QStringLiteral("裁剪范围超出图片"));
    if (top % header.mcuHeight != 0) return fail(Cropped::NotAligned, QStringLiteral("裁剪位置不在JPEG块边界"));

    Handle h(tjInitTransform());
    if (!h) return fail(Cropped::Failed, QStringLiteral("无法初始化JPEG转换"));
    tjtransform xf{};
    xf.r = tjregion{0, top, header.width, rows};
    xf.op = TJXOP_NONE;
    xf.options = TJXOPT_CROP;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // Stopping at the first damaged or missing block: a tiny file declaring a huge picture would
    // otherwise have the whole picture filled in.
    const int rc =
        tjTransform(h.get(), bytes(jpeg), static_cast<unsigned long>(jpeg.size()), 1, &out, &outSize, &xf,
                    TJFLAG_STOPONWARNING);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, [](unsigned char* p) { tjFree(p); });
    if (rc != 0 || !out || outSize == 0) {
        // A warning: damaged or missing data.
        const bool warning = tjGetErrorCode(h.get()) == TJERR_WARNING;
        return fail(warning ? Cropped::Damaged : Cropped::Failed, QString::fromLocal8Bit(tjGetErrorStr2(h.get())));
    }
    return Cropped{Cropped::Done, QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize)), {}};
}

bool decodesCleanly(const QByteArray& jpeg) {
    Header header;
    if (!readHeader(jpeg, header) || !media::withinPixelLimit(QSize(header.width, header.height))) return false;
    Handle h(tjInitDecompress());
    if (!h) return false;
    // At an eighth of the size every coefficient is still decoded (where damage shows), into 1/64 of
    // the pixels.
    const tjscalingfactor eighth{1, 8};
    const int width = TJSCALED(header.width, eighth), height = TJSCALED(header.height, eighth);
    const int format = header.colorspace == TJCS_CMYK || header.colorspace == TJCS_YCCK ? TJPF_CMYK : TJPF_RGB;
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * size_t(tjPixelSize[format]));
    return tjDecompress2(h.get(), bytes(jpeg), static_cast<unsigned long>(jpeg.size()), pixels.data(), width, 0, height,
                         format, TJFLAG_STOPONWARNING) == 0;
}

}  // namespace jpeg

namespace {
// Larger files are not pictures this tool is meant for; reading them whole would only risk memory.
constexpr qint64 kMaxFileBytes = 512LL * 1024 * 1024;

// The writer's format name for the file's extension, or empty when it cannot be written.
QByteArray writeFormat(const QString& path) {
    QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format == "jpg" || format == "jpe") format = "jpeg";
    return QImageWriter::supportedImageFormats().contains(format) ? format : QByteArray();
}

bool stopped(const StopToken* stop) {
    return stop && stop->stopRequested();
}
}  // namespace

int keptRows(int height, int percent) {
    return int(double(height) * (1.0 - double(percent) / 100.0));
}

namespace {
// Writes the cropped picture at path: over the uncropped one, or, when the uncropped picture is to be
// kept for undo, as a new file once that one has been moved away (and moved back when the new file
// cannot be written).
bool store(const QString& path, const QByteArray& bytes, const KeepOriginal* keep, QString* reason) {
    if (!keep) return files::replaceFile(path, bytes, reason);
    if (!keep->keep(path, reason)) return false;
    if (files::writeNewFile(path, bytes)) return true;
    keep->giveBack(path);
    *reason = QStringLiteral("无法写入裁剪后的图片");
    return false;
}
}  // namespace

CropOutcome cropInPlace(const QString& path, int percent, CropSide side, const StopToken* stop,
                        const KeepOriginal* keep) {
    const QByteArray format = writeFormat(path);
    if (format.isEmpty()) return {CropOutcome::Unsupported, {}};
    // Through a link the crop would land on a file outside the folder, or on one cropped already.
    if (!files::isRegularFile(path)) return {CropOutcome::NotRegular, {}};
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxFileBytes) return {CropOutcome::Unreadable, {}};
    QByteArray data = in.readAll();
    in.close();
    if (data.isEmpty()) return {CropOutcome::Unreadable, {}};
    if (!media::isCompleteImageData(data)) return {CropOutcome::Incomplete, {}};

    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);  // the bottom the user sees, also for photos stored rotated
    const QSize stored = reader.size();
    if (!stored.isValid()) return {CropOutcome::Unreadable, {}};
    // Before any work: a small file may name a huge picture, which every path below would allocate.
    if (!media::withinPixelLimit(stored)) return {CropOutcome::TooLarge, media::pixelLimitText(stored)};
    media::PixelReservation memory(qint64(stored.width()) * stored.height(), stop);
    if (!memory.held()) return {CropOutcome::Stopped, {}};
    QString reason;

    jpeg::Header header;
    const bool jpeg = jpeg::readHeader(data, header);
    if (jpeg && format == "jpeg" && reader.transformation() == QImageIOHandler::TransformationNone) {
        const int rows = keptRows(header.height, percent);
        if (rows <= 0) return {CropOutcome::TooSmall, {}};
        const int top = side == CropSide::Top ? header.height - rows : 0;
        const jpeg::Cropped cropped = jpeg::cropRows(data, top, rows);
        if (cropped.kind == jpeg::Cropped::Damaged) return {CropOutcome::Incomplete, {}};
        if (cropped.kind == jpeg::Cropped::TooLarge) return {CropOutcome::TooLarge, cropped.why};
        if (cropped.kind == jpeg::Cropped::Done) {
            if (!store(path, cropped.jpeg, keep, &reason)) return {CropOutcome::WriteFailed, reason};
            return {CropOutcome::Lossless, {}};
        }
    }
    // The decoder fills what a damaged JPEG lacks and says so only in a warning, so the scans are
    // checked first (the lossless crop above does that on its own).
    if (jpeg && !jpeg::decodesCleanly(data)) return {CropOutcome::Incomplete, {}};

    if (stopped(stop)) return {CropOutcome::Stopped, {}};
    media::allowDecodingUpToPixelLimit();
    QImage image = reader.read();
    if (image.isNull()) return {CropOutcome::Unreadable, {}};
    if (stopped(stop)) return {CropOutcome::Stopped, {}};
    const int rows = keptRows(image.height(), percent);
    if (rows <= 0) return {CropOutcome::TooSmall, {}};
    const int top = side == CropSide::Top ? image.height() - rows : 0;
    // The kept rows in place, not a copy: a large picture would need its memory twice.
    QImage kept(image.scanLine(top), image.width(), rows, image.bytesPerLine(), image.format());
    kept.setColorTable(image.colorTable());
    kept.setColorSpace(image.colorSpace());
    kept.setDotsPerMeterX(image.dotsPerMeterX());
    kept.setDotsPerMeterY(image.dotsPerMeterY());
    for (const QString& key : image.textKeys()) kept.setText(key, image.text(key));

    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, format);
    if (format == "jpeg") writer.setQuality(80);
    if (!writer.write(kept)) return {CropOutcome::WriteFailed, writer.errorString()};
    kept = QImage();
    image = QImage();
    if (!store(path, encoded, keep, &reason)) return {CropOutcome::WriteFailed, reason};
    return {CropOutcome::Reencoded, {}};
}

void CropBottomByPercent(const QString& source, const QString& target, int percent) {
    const QString out = target.isEmpty() ? source : target;
    const QByteArray format = writeFormat(out);
    if (format.isEmpty()) return;

    // Neither a cut picture (the decoder would fill it with grey) nor one beyond the pixel limit.
    if (!net::isCompleteImage(source, false)) return;
    media::allowDecodingUpToPixelLimit();
    QImageReader reader(source);
    reader.setAutoTransform(true);  // the bottom the user sees, also for photos stored rotated
    const QSize size = reader.size();
    media::PixelReservation memory(qint64(size.width()) * size.height(), nullptr);
    bool clipped = false;
    if (size.isValid() && reader.transformation() == QImageIOHandler::TransformationNone) {
        const int rows = keptRows(size.height(), percent);
        if (rows <= 0) return;
        if (rows < size.height()) {
            // Only the kept rows are decoded (JPEG stops early); other readers clip after reading.
            reader.setClipRect(QRect(0, 0, size.width(), rows));
            clipped = true;
        }
    }
    QImage image = reader.read();
    if (image.isNull()) return;
    if (!clipped) {
        const int rows = keptRows(image.height(), percent);
        if (rows <= 0) return;
        if (rows != image.height()) image = image.copy(0, 0, image.width(), rows);
    }

    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly)) return;
    QImageWriter writer(&file, format);
    if (format == "jpeg") writer.setQuality(80);
    if (!writer.write(image)) {
        file.cancelWriting();
        return;
    }
    file.commit();
}


void cropFiles(const QStringList& paths, int percent, CropSide side, const StopToken* stop,
               const std::function<void(qsizetype, const CropOutcome&)>& report, const KeepOriginal* keep) {
    const qsizetype total = paths.size();
    // Only regular files, each once: a link would carry the crop to the file it points at (outside
    // the folder, or one cropped already), and a folder reached twice would list its files twice.
    std::vector<CropOutcome> outcomes(static_cast<size_t>(total));
    std::vector<char> done(static_cast<size_t>(total), 0);
    std::vector<qsizetype> work;
    QHash<QString, qsizetype> seen;
    for (qsizetype i = 0; i < total; ++i) {
        if (!files::isRegularFile(paths[i])) {
            outcomes[size_t(i)] = {CropOutcome::NotRegular, {}};
            done[size_t(i)] = 1;
            continue;
        }
        const QString key = files::entryKey(paths[i]);
        if (!key.isEmpty()) {
            const auto first = seen.constFind(key);
            if (first != seen.constEnd()) {
                outcomes[size_t(i)] = {CropOutcome::Repeated, QString::number(*first + 1)};
                done[size_t(i)] = 1;
                continue;
            }
            seen.insert(key, i);
        }
        work.push_back(i);
    }

    std::mutex mutex;
    std::condition_variable cv;
    size_t next = 0;        // the next entry of work a worker takes; none is taken after a stop
    qsizetype running = 0;  // workers still taking pictures
    const auto crop = [&] {
        for (;;) {
            qsizetype i;
            {
                std::lock_guard lock(mutex);
                if (next >= work.size() || stopped(stop)) break;
                i = work[next++];
            }
            CropOutcome o = cropInPlace(paths[i], percent, side, stop, keep);
            std::lock_guard lock(mutex);
            outcomes[size_t(i)] = std::move(o);
            done[size_t(i)] = 1;
            cv.notify_all();
        }
        std::lock_guard lock(mutex);
        --running;
        cv.notify_all();
    };
    const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
    const qsizetype workers = std::min<qsizetype>(cores, qsizetype(work.size()));
    std::vector<std::thread> threads;
    running = workers;
    for (qsizetype w = 0; w < workers; ++w) {
        try {
            threads.emplace_back(crop);
        } catch (const std::exception&) {
            std::lock_guard lock(mutex);
            --running;  // fewer workers; the rest still finish the list
        }
    }
    if (threads.empty() && !work.empty()) {
        running = 1;
        crop();  // no thread to spare: this one does it all
    }

    for (qsizetype i = 0; i < total; ++i) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done[size_t(i)] || running == 0; });
        // Not taken before the stop: the picture is as it was.
        const CropOutcome o = done[size_t(i)] ? outcomes[size_t(i)] : CropOutcome{CropOutcome::Stopped, {}};
        lock.unlock();
        report(i, o);
    }
    for (std::thread& t : threads) t.join();
}

}  // namespace imagecrop
