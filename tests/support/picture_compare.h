#pragma once

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>

// How far two pictures are apart, channel by channel of their RGB pixels.
namespace fx {

// The largest difference of one colour channel between two pictures of one size; -1 when the sizes differ.
inline int maxDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    int most = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row), *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) most = std::max(most, std::abs(int(p[i]) - int(q[i])));
    }
    return most;
}

// Peak signal-to-noise ratio in dB of b against a, the usual measure of a lossy copy: 99 for equal
// pictures, 0 when the sizes differ or either is missing.
inline double psnr(const QImage& a, const QImage& b) {
    if (a.isNull() || a.size() != b.size()) return 0;
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    double squares = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row), *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) squares += double(p[i] - q[i]) * (p[i] - q[i]);
    }
    const double mse = squares / (double(x.width()) * x.height() * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace fx
