/*
 * Cuts a full-width band of rows out of an in-memory JPEG by moving its compressed blocks, without
 * re-encoding, and tests whether a JPEG decodes without a warning. Both paths read the header
 * first, so the pixel limit is applied before TurboJPEG or the pixel buffer takes memory in
 * proportion to the image. Each call creates its own TurboJPEG handle, so calls share no state.
 */
#include "services/jpegcrop.h"

#include <turbojpeg.h>

#include <memory>
#include <vector>

#include "services/imagecheck.h"

namespace jpegcrop {
namespace {
struct HandleCloser {
    void operator()(void* h) const { tjDestroy(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Points into the array without copying, so the result is valid only while data lives unchanged.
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
    // subsamp indexes tjMCUHeight below, so an unknown subsampling (-1) has to be refused here. On
    // failure the caller's header is left untouched.
    if (subsamp < 0 || subsamp >= TJ_NUMSAMP || width <= 0 || height <= 0) return false;
    header = Header{width, height, tjMCUHeight[subsamp], colorspace};
    return true;
}

Cropped cropRows(const QByteArray& jpeg, int top, int rows) {
    const auto fail = [](Cropped::Kind kind, const QString& why) { return Cropped{kind, {}, why}; };
    Header header;
    if (!readHeader(jpeg, header)) return fail(Cropped::Failed, QStringLiteral("不是可无损处理的JPEG"));
    // The transform allocates the whole coefficient image from the header's size, however small the file.
    if (!withinPixelLimit(QSize(header.width, header.height)))
        return fail(Cropped::TooLarge, pixelLimitText(QSize(header.width, header.height)));
    // Widened to 64 bits because top + rows could overflow an int and slip past the check.
    if (top < 0 || rows <= 0 || qint64(top) + rows > header.height)
        return fail(Cropped::Failed, QStringLiteral("裁剪范围超出图片"));
    // Blocks can't be split at the top edge: with 16-row blocks, top 32 passes and 40 is
    // NotAligned. The bottom edge is free.
    if (top % header.mcuHeight != 0) return fail(Cropped::NotAligned, QStringLiteral("裁剪位置不在JPEG块边界"));

    Handle h(tjInitTransform());
    if (!h) return fail(Cropped::Failed, QStringLiteral("无法初始化JPEG转换"));
    tjtransform xf{};
    xf.r = tjregion{0, top, header.width, rows};
    xf.op = TJXOP_NONE;
    xf.options = TJXOPT_CROP;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int rc =
        tjTransform(h.get(), bytes(jpeg), static_cast<unsigned long>(jpeg.size()), 1, &out, &outSize, &xf, 0);
    // Takes the library's buffer before the result is checked, so the failure return frees it too.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, [](unsigned char* p) { tjFree(p); });
    if (rc != 0 || !out || outSize == 0) {
        // A warning: corrupt data that still decoded, with the gaps filled in.
        const bool warning = tjGetErrorCode(h.get()) == TJERR_WARNING;
        return fail(warning ? Cropped::Damaged : Cropped::Failed, QString::fromLocal8Bit(tjGetErrorStr2(h.get())));
    }
    return Cropped{Cropped::Done, QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize)), {}};
}

bool decodesCleanly(const QByteArray& jpeg) {
    Header header;
    if (!readHeader(jpeg, header) || !withinPixelLimit(QSize(header.width, header.height))) return false;
    Handle h(tjInitDecompress());
    if (!h) return false;
    // At an eighth of the size every coefficient is still decoded (where damage shows), into 1/64 of
    // the pixels.
    const tjscalingfactor eighth{1, 8};
    // TJSCALED rounds up, so 1001 becomes 126 and a tiny image never gets a zero side.
    const int width = TJSCALED(header.width, eighth), height = TJSCALED(header.height, eighth);
    // TurboJPEG can't turn CMYK or YCCK into RGB, so these decode to four bytes a pixel.
    const int format = header.colorspace == TJCS_CMYK || header.colorspace == TJCS_YCCK ? TJPF_CMYK : TJPF_RGB;
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * size_t(tjPixelSize[format]));
    // Pitch 0 means tightly packed rows, which matches the buffer's size.
    return tjDecompress2(h.get(), bytes(jpeg), static_cast<unsigned long>(jpeg.size()), pixels.data(), width, 0, height,
                         format, TJFLAG_STOPONWARNING) == 0;
}

}  // namespace jpegcrop
