#include "media/probe.h"

#include <QFile>
#include <QImageReader>
#include <memory>
#include <mutex>

#include "media/imagecheck.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
}

namespace media {

namespace {

const int32_t* displayMatrix(const AVStream* st) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    const AVPacketSideData* sd = av_packet_side_data_get(st->codecpar->coded_side_data,
                                                         st->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    return sd && sd->size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(sd->data) : nullptr;
#else
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return data && size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(data) : nullptr;
#endif
}

// Still-image demuxers would report a picture as a one-frame video; a video probe does not.
bool isImageFormat(const AVInputFormat* f) {
    const QByteArray name(f->name);
    return name.startsWith("image2") || name.endsWith("_pipe");
}

struct Input {
    AVFormatContext* ctx = nullptr;
    ~Input() { avformat_close_input(&ctx); }
};

// A video's own problems are the caller's to report; FFmpeg's library lines would only clutter stderr.
void quietLibraries() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

bool openVideo(Input& in, const QString& path) {
    quietLibraries();
    return !path.isEmpty() && avformat_open_input(&in.ctx, QFile::encodeName(path).constData(), nullptr, nullptr) >= 0 &&
           !isImageFormat(in.ctx->iformat);
}

}  // namespace

QSize VideoFrameSize(const QString& path) {
    Input in;
    if (!openVideo(in, path)) return QSize(0, 0);

    // Containers such as MP4 carry the size in their header; others need a look at the stream.
    auto pick = [&in]() -> const AVStream* {
        const int i = av_find_best_stream(in.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (i < 0) return nullptr;
        const AVStream* st = in.ctx->streams[i];
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return nullptr;
        return st;
    };
    const AVStream* st = pick();
    if (!st || st->codecpar->width <= 0 || st->codecpar->height <= 0) {
        if (avformat_find_stream_info(in.ctx, nullptr) < 0) return QSize(0, 0);
        st = pick();
    }
    if (!st) return QSize(0, 0);
    int w = std::max(0, st->codecpar->width), h = std::max(0, st->codecpar->height);
    if (const int32_t* m = displayMatrix(st)) {
        const double angle = av_display_rotation_get(m);
        if (!std::isnan(angle) && std::lround(std::fabs(angle)) % 180 == 90) std::swap(w, h);
    }
    return {w, h};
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

double VideoDurationSeconds(const QString& path) {
    Input in;
    if (!openVideo(in, path)) return -1;
    // MP4 states its length in the header; a transport stream only has its packets' timestamps.
    if (in.ctx->duration <= 0 && avformat_find_stream_info(in.ctx, nullptr) < 0) return -1;
    return in.ctx->duration > 0 ? double(in.ctx->duration) / AV_TIME_BASE : -1;
}

}  // namespace media
