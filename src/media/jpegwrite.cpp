#include "media/jpegwrite.h"

#include <turbojpeg.h>

#include <QPainter>
#include <QSysInfo>
#include <algorithm>
#include <limits>
#include <memory>

#include "media/imagecheck.h"

namespace media {
namespace {

struct Layout {
    QImage image;  // the picture itself or a converted copy
    int pixelFormat;
    int subsampling;
};

// The pixel layout turbojpeg reads straight from the picture's memory; other formats are converted once.
Layout layoutOf(const QImage& picture) {
    switch (picture.format()) {
        case QImage::Format_RGB888:
            return {picture, TJPF_RGB, TJSAMP_420};
        case QImage::Format_BGR888:
            return {picture, TJPF_BGR, TJSAMP_420};
        case QImage::Format_RGBX8888:
            return {picture, TJPF_RGBX, TJSAMP_420};
        case QImage::Format_Grayscale8:
            return {picture, TJPF_GRAY, TJSAMP_GRAY};
        case QImage::Format_RGB32:
            // 0xffRRGGBB words: B, G, R, X in memory on little-endian machines.
            if (QSysInfo::ByteOrder == QSysInfo::LittleEndian) return {picture, TJPF_BGRX, TJSAMP_420};
            return {picture, TJPF_XRGB, TJSAMP_420};
        default:
            // Transparency has nowhere to go in a JPEG: it is laid on white, as viewers show it.
            if (picture.hasAlphaChannel()) {
                QImage flat(picture.size(), QImage::Format_RGB888);
                flat.fill(Qt::white);
                flat.setDevicePixelRatio(picture.devicePixelRatio());
                QPainter(&flat).drawImage(0, 0, picture);
                return {flat, TJPF_RGB, TJSAMP_420};
            }
            return {picture.convertToFormat(QImage::Format_RGB888), TJPF_RGB, TJSAMP_420};
    }
}

}  // namespace

QByteArray encodeJpeg(const QImage& picture, int quality, QString* reason) {
    const auto failed = [reason](const QString& why) {
        if (reason) *reason = why;
        return QByteArray();
    };
    if (picture.isNull()) return failed(QStringLiteral("没有可写的画面"));
    if (!withinPixelLimit(picture.size())) return failed(pixelLimitText(picture.size()));
    const Layout in = layoutOf(picture);
    if (in.image.isNull()) return failed(QStringLiteral("画面转换失败（内存不足）"));
    const std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    if (!tj) return failed(QStringLiteral("JPEG 编码器无法启动（%1）").arg(QString::fromUtf8(tjGetErrorStr2(nullptr))));
    const int w = in.image.width(), h = in.image.height();
    // The largest a JPEG of this size can be, so the encoder writes into our buffer and never reallocates.
    const unsigned long bound = tjBufSize(w, h, in.subsampling);
    if (bound == static_cast<unsigned long>(-1) || bound > unsigned(std::numeric_limits<int>::max()))
        return failed(pixelLimitText(picture.size()));
    QByteArray jpeg(qsizetype(bound), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(jpeg.data());
    unsigned long size = bound;
    if (tjCompress2(tj.get(), in.image.constBits(), w, int(in.image.bytesPerLine()), h, in.pixelFormat, &out, &size,
                    in.subsampling, std::clamp(quality, 1, 100), TJFLAG_NOREALLOC) != 0)
        return failed(QStringLiteral("JPEG 编码失败（%1）").arg(QString::fromUtf8(tjGetErrorStr2(tj.get()))));
    jpeg.truncate(qsizetype(size));
    return jpeg;
}

}  // namespace media
