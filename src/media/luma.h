#pragma once

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace media {

// Mean and standard deviation of 8-bit luma samples, 0..255.
struct LumaStats {
    double mean = 0;
    double spread = 0;
};
// The samples of a width x height plane whose rows start stride bytes apart.
LumaStats MeasureLuma(const unsigned char* plane, int width, int height, qsizetype stride);
// The luma of a picture as a JPEG of it holds it (BT.601 weights, full range), from every pixel: the
// same measure JpegLuma takes of the file, without writing one. A null picture measures 0.
LumaStats MeasureRgbLuma(const QImage& picture);
// Nearly black (mean under 20) or one colour (spread under 6): not worth showing as a cover.
bool LooksBlank(const LumaStats& luma);
// The luma of a JPEG file, decoded in process; nothing when the file is no readable JPEG or too large.
std::optional<LumaStats> JpegLuma(const QString& path);

}  // namespace media
