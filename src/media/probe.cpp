#include "media/probe.h"

#include <QImageReader>

#include "media/frames.h"

namespace media {

namespace {
// A probe reads a header, or a few seconds of a transport stream: far less than this, even on a slow disk.
constexpr int kProbeTimeLimitMs = 10000;
}  // namespace

// The frame module reads the container (loaded on first use, so start-up maps none of libav): the size
// of the stream a screenshot would show, turned as it is shown.
QSize VideoFrameSize(const QString& path) {
    const QSize size = probeClip(path, ProbeSize, {.timeLimitMs = kProbeTimeLimitMs}).displaySize;
    return size.isValid() ? size : QSize(0, 0);
}

QSize ImageFileSize(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return QSize(0, 0);
    // The orientation a viewer shows, for photos stored rotated.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) return size.transposed();
    return size;
}

// MP4 states its length in the header; a transport stream only in its packets' timestamps.
double VideoDurationSeconds(const QString& path) {
    return probeClip(path, ProbeDuration, {.timeLimitMs = kProbeTimeLimitMs}).durationSeconds;
}

}  // namespace media
