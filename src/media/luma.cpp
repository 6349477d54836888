/*
 * Judges a picture by the mean and spread of its luma. MeasureRgbLuma measures a QImage in memory,
 * while JpegLuma decodes a file to a gray plane and passes that to MeasureLuma; LooksBlank turns
 * either result into a verdict. No state is kept between calls.
 */
#include "media/luma.h"

#include <turbojpeg.h>

#include <QFile>
#include <QSize>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "media/imagecheck.h"

namespace media {

namespace {
// Covers are a few hundred KB; anything far larger is not one.
constexpr qint64 kMaxJpegBytes = 64LL * 1024 * 1024;
// Above this many pixels a smaller decode says as much about the picture at a fraction of the time.
constexpr qint64 kLumaPixels = 960 * 540;
}  // namespace

// One pass gathers integer sums; the spread is the root of the mean square less the squared mean.
// Samples 0 and 10 give 50 - 25 = 25, so a spread of 5.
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
    // Rounding can push the variance of a uniform plane just below zero; without the clamp its
    // root would be NaN, which no comparison in LooksBlank would catch.
    return {mean, std::sqrt(std::max(0.0, double(squares) / n - mean * mean))};
}

LumaStats MeasureRgbLuma(const QImage& picture) {
    if (picture.isNull()) return {};
    const QImage rgb =
        picture.format() == QImage::Format_RGB888 ? picture : picture.convertToFormat(QImage::Format_RGB888);
    quint64 sum = 0, squares = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        // Each row is fetched anew because a QImage may pad its rows beyond width * 3 bytes.
        const uchar* p = rgb.constScanLine(y);
        // The three weights add up to 65536, so white stays exactly 255.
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
    // The size is checked here, before the buffer below is allocated from it.
    if (!tj || tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsamp, &colorspace) != 0 ||
        !withinPixelLimit(QSize(width, height)))
        return std::nullopt;
    // Only the luma is decoded; a large picture is scaled down in the decoder by halves.
    tjscalingfactor scale{1, 1};
    // Halving goes on while the next step keeps at least kLumaPixels: 3840 x 2160 ends at 1/4 (960
    // x 540), 1280 x 720 stays whole.
    while (scale.denom < 8 && qint64(TJSCALED(width, (tjscalingfactor{1, scale.denom * 2}))) *
                                      TJSCALED(height, (tjscalingfactor{1, scale.denom * 2})) >=
                                  kLumaPixels)
        scale.denom *= 2;
    const int w = TJSCALED(width, scale), h = TJSCALED(height, scale);
    std::vector<unsigned char> gray(size_t(w) * size_t(h));
    if (tjDecompress2(tj.get(), data, size, gray.data(), w, w, h, TJPF_GRAY, 0) != 0) return std::nullopt;
    return MeasureLuma(gray.data(), w, h, w);
}

}  // namespace media
