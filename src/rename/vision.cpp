#include "rename/vision.h"

#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "files/files.h"
#include "media/frames.h"
#include "media/imagecheck.h"
#include "media/jpegwrite.h"
#include "media/luma.h"
#include "shell/job.h"

namespace vision {

namespace {
// A header claiming more pixels per byte of the file than any real picture holds is a trap: the
// decoder would spend seconds filling a huge picture with its background.
constexpr qint64 kMaxPixelsPerByte = 20000;
constexpr int kSmallestSide = 64;
constexpr int kQualities[] = {85, 70, 55, 40};

bool sameFrame(const QList<double>& taken, double seconds) {
    return std::any_of(taken.begin(), taken.end(), [&](double s) { return std::fabs(s - seconds) < 1e-3; });
}

bool blank(const QImage& frame) {
    return media::LooksBlank(media::MeasureRgbLuma(frame));
}

// The moments tried for one share of a clip, in order: the share itself, then a little after and
// before it, then further. A clip of unknown length is tried at a few seconds from its start.
QList<double> momentsFor(double share, double length) {
    QList<double> out;
    if (length > 0) {
        for (const double d : {0.0, 0.06, -0.06, 0.12, -0.12}) out << std::clamp(share + d, 0.02, 0.98) * length;
    } else {
        const double at = share < 0.3 ? 1 : share < 0.6 ? 5 : 15;
        for (const double d : {0.0, 2.0, -0.5}) out << std::max(0.0, at + d);
    }
    return out;
}

QSize within(QSize size, int longSide) {
    if (longSide <= 0 || std::max(size.width(), size.height()) <= longSide) return size;
    return size.scaled(longSide, longSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

Pictures failed(const QString& problem, bool stopped = false) {
    Pictures p;
    p.problem = problem;
    p.stopped = stopped;
    return p;
}
}  // namespace

const QStringList& pictureFormats() {
    static const QStringList formats{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                     QStringLiteral("webp"), QStringLiteral("bmp"),  QStringLiteral("gif")};
    return formats;
}

bool isPicture(const QString& path) {
    return pictureFormats().contains(files::extension(path).mid(1), Qt::CaseInsensitive);
}

Pictures clipFrames(const QString& path, int longSide, const StopToken* stop) {
    media::ClipReader reader(path, {.decoderThreads = 1, .stop = stop, .quickScale = true, .trustHeader = true});
    if (!reader.isOpen()) return failed(reader.reason(), reader.error() == media::FrameError::Stopped);
    const double length = reader.info().durationSeconds;
    // A key frame this far before its moment shows another part of the clip: the moment's own frame is
    // decoded then. Nearer ones are taken as they are: decoding up to the moment costs a frame's decode
    // for every frame between (a phone's 2 s between key frames: 60 of them).
    const double near = std::max(3.0, 0.1 * std::max(0.0, length));
    Pictures out;
    QString lastReason;
    int blanks = 0;
    for (const double share : kMoments) {
        for (const double at : momentsFor(share, length)) {
            media::Frame frame = reader.frameAt(at, longSide, media::Seek::KeyFrame);
            const auto usable = [&](const media::Frame& f) {
                return f.ok() && !sameFrame(out.seconds, f.seconds) && !blank(f.image);
            };
            bool take = usable(frame);
            if (!take && frame.ok() && at - frame.seconds > near) {
                media::Frame exact = reader.frameAt(at, longSide, media::Seek::Exact);
                if (exact.ok() || exact.error == media::FrameError::Stopped) frame = std::move(exact);
                take = usable(frame);
            }
            if (frame.error == media::FrameError::Stopped) return failed(frame.reason, true);
            if (take) {
                out.images << frame.image;
                out.seconds << frame.seconds;
                break;
            }
            if (frame.ok() && blank(frame.image)) ++blanks;
            if (!frame.ok()) lastReason = frame.reason;
        }
    }
    if (out.images.isEmpty())
        out.problem = blanks > 0 ? QStringLiteral("画面都过暗或只有一种颜色，没有可以看的画面")
                      : !lastReason.isEmpty() ? lastReason
                                              : QStringLiteral("没有读到视频画面");
    return out;
}

Pictures pictureFile(const QString& path, int longSide, const StopToken* stop) {
    const QFileInfo info(path);
    if (!info.isFile()) return failed(QStringLiteral("无法读取图片（不是普通文件）"));
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    static const QList<QByteArray> known{"jpeg", "jpg", "png", "bmp", "gif", "webp"};
    if (!known.contains(format))
        return failed(format.isEmpty()
                          ? QStringLiteral("无法读取图片（不是能识别的图片格式）")
                          : QStringLiteral("无法读取图片（不支持的格式 %1）").arg(QString::fromLatin1(format)));
    const QSize size = reader.size();
    if (!media::withinPixelLimit(size))
        return failed(size.isValid() ? media::pixelLimitText(size) : QStringLiteral("无法读取图片尺寸"));
    if (qint64(size.width()) * size.height() / std::max<qint64>(1, info.size()) > kMaxPixelsPerByte)
        return failed(QStringLiteral("图片尺寸%1x%2与文件大小不符").arg(size.width()).arg(size.height()));
    media::allowDecodingUpToPixelLimit();
    // Readers that cannot decode smaller decode the whole picture first: its memory comes out of the
    // budget every picture decoded at the same time shares.
    media::PixelReservation memory(qint64(size.width()) * size.height(), stop);
    if (!memory.held()) return failed(QStringLiteral("已停止"), true);
    const QSize scaled = within(size, longSide);
    if (scaled != size) reader.setScaledSize(scaled);
    QImage image = reader.read();
    if (image.isNull()) return failed(QStringLiteral("无法读取图片（") + reader.errorString() + u'）');
    // A reader that ignored the scaled size (or a turn that swapped the sides) is brought within it.
    if (std::max(image.width(), image.height()) > longSide && longSide > 0)
        image = image.scaled(longSide, longSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Pictures out;
    out.images << image;
    return out;
}

Pictures picturesOf(const QString& path, int longSide, const StopToken* stop) {
    return isPicture(path) ? pictureFile(path, longSide, stop) : clipFrames(path, longSide, stop);
}

Fitted fitToRequest(const QList<QImage>& images, qint64 maxBytes,
                    const std::function<qint64(const QList<qint64>&)>& bodyBytes) {
    Fitted out;
    int side = 0;
    for (const QImage& i : images) side = std::max({side, i.width(), i.height()});
    QList<QImage> current = images;
    for (;;) {
        qint64 first = -1;
        for (const int quality : kQualities) {
            QList<QByteArray> jpegs;
            QList<qint64> sizes;
            for (const QImage& i : std::as_const(current)) {
                QString why;
                QByteArray jpeg = media::encodeJpeg(i, quality, &why);
                if (jpeg.isEmpty()) {
                    out.problem = QStringLiteral("图片无法写成 JPEG（") + why + u'）';
                    return out;
                }
                sizes << jpeg.size();
                jpegs << std::move(jpeg);
            }
            const qint64 bytes = bodyBytes(sizes);
            if (bytes <= maxBytes) {
                out.jpegs = std::move(jpegs);
                out.bytes = bytes;
                out.quality = quality;
                out.longSide = side;
                return out;
            }
            if (first < 0) first = bytes;
            // Far too large: lower qualities would not save enough, smaller pictures will.
            if (first > 3 * maxBytes) break;
        }
        if (side <= kSmallestSide) break;
        // A JPEG's size goes with its pixels: a jump straight to about the size that fits, at most a
        // quarter at a time once close.
        const double ratio = first > 0 ? std::sqrt(double(maxBytes) / double(first)) : 0.75;
        side = std::max(kSmallestSide, int(side * std::min(0.75, std::max(0.1, ratio))));
        current.clear();
        for (const QImage& i : images)
            current << (std::max(i.width(), i.height()) > side
                            ? i.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                            : i);
    }
    out.problem = QStringLiteral("图片缩小到 %1 像素仍超过请求大小上限").arg(kSmallestSide);
    return out;
}

bool DecodeTurns::take(const StopToken& stop) {
    std::unique_lock lock(mutex_);
    while (free_ == 0) {
        if (stop.stopRequested()) return false;
        freed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    --free_;
    return true;
}

void DecodeTurns::give() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    freed_.notify_one();
}

}  // namespace vision
