#include "services/jpegcrop.h"

#include <turbojpeg.h>

#include <memory>

namespace jpegcrop {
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
    header = Header{width, height, tjMCUHeight[subsamp]};
    return true;
}

QByteArray cropRows(const QByteArray& jpeg, int top, int rows, QString* why) {
    const auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return QByteArray();
    };
    Header header;
    if (!readHeader(jpeg, header)) return fail(QStringLiteral("不是可无损处理的JPEG"));
    if (top < 0 || rows <= 0 || qint64(top) + rows > header.height) return fail(QStringLiteral("裁剪范围超出图片"));
    if (top % header.mcuHeight != 0) return fail(QStringLiteral("裁剪位置不在JPEG块边界"));

    Handle h(tjInitTransform());
    if (!h) return fail(QStringLiteral("无法初始化JPEG转换"));
    tjtransform xf{};
    xf.r = tjregion{0, top, header.width, rows};
    xf.op = TJXOP_NONE;
    xf.options = TJXOPT_CROP;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int rc =
        tjTransform(h.get(), bytes(jpeg), static_cast<unsigned long>(jpeg.size()), 1, &out, &outSize, &xf, 0);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, [](unsigned char* p) { tjFree(p); });
    // A warning (corrupt data that still decoded) is not good enough for overwriting a picture.
    if (rc != 0 || !out || outSize == 0) return fail(QString::fromLocal8Bit(tjGetErrorStr2(h.get())));
    return QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize));
}

}  // namespace jpegcrop
