#include "services/media.h"

#include <turbojpeg.h>

#include <QFile>
#include <QImageReader>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "services/imagecheck.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
}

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

// Covers are a few hundred KB; anything far larger is not one.
constexpr qint64 kMaxJpegBytes = 64LL * 1024 * 1024;
// Above this many pixels a smaller decode says as much about the picture at a fraction of the time.
constexpr qint64 kLumaPixels = 960 * 540;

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

LumaStats MeasureLuma(const unsigned char* plane, int width, int height, qsizetype stride) {
    if (!plane || width <= 0 || height <= 0) return {};
    quint64 sum = 0, squares = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = plane + y * stride;
        for (int x = 0; x < width; ++x) {
            sum += row[x];
            squares += quint32(row[x]) * row[x];
        }
    }
    const double n = double(width) * height, mean = double(sum) / n;
    return {mean, std::sqrt(std::max(0.0, double(squares) / n - mean * mean))};
}

LumaStats MeasureRgbLuma(const QImage& picture) {
    if (picture.isNull()) return {};
    const QImage rgb =
        picture.format() == QImage::Format_RGB888 ? picture : picture.convertToFormat(QImage::Format_RGB888);
    quint64 sum = 0, squares = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* p = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width(); ++x, p += 3) {
            // libjpeg's fixed-point RGB to Y, rounded.
            const quint32 luma = (19595u * p[0] + 38470u * p[1] + 7471u * p[2] + 32768u) >> 16;
            sum += luma;
            squares += luma * luma;
        }
    }
    const double n = double(rgb.width()) * rgb.height(), mean = double(sum) / n;
    return {mean, std::sqrt(std::max(0.0, double(squares) / n - mean * mean))};
}

bool LooksBlank(const LumaStats& luma) {
    return luma.mean < 20 || luma.spread < 6;
}

std::optional<LumaStats> JpegLuma(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0 || file.size() > kMaxJpegBytes) return std::nullopt;
    const QByteArray jpeg = file.readAll();
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const auto size = static_cast<unsigned long>(jpeg.size());
    const std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (!tj || tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsamp, &colorspace) != 0 ||
        !withinPixelLimit(QSize(width, height)))
        return std::nullopt;
    // Only the luma is decoded; a large picture is scaled down in the decoder by halves.
    tjscalingfactor scale{1, 1};
    while (scale.denom < 8 && qint64(TJSCALED(width, (tjscalingfactor{1, scale.denom * 2}))) *
                                      TJSCALED(height, (tjscalingfactor{1, scale.denom * 2})) >=
                                  kLumaPixels)
        scale.denom *= 2;
    const int w = TJSCALED(width, scale), h = TJSCALED(height, scale);
    std::vector<unsigned char> gray(size_t(w) * size_t(h));
    if (tjDecompress2(tj.get(), data, size, gray.data(), w, w, h, TJPF_GRAY, 0) != 0) return std::nullopt;
    return MeasureLuma(gray.data(), w, h, w);
}
