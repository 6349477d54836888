// The picture decoding of the similar-material search (scaled JPEG, Qt's readers behind the pixel
// budget) and the reading of its cached prints.
#include "fuzz_support.h"
#include "similar/clip.h"
#include "similar/fingerprint.h"
#include "similar/print_cache.h"

// Feeds the same input to four readers in turn: picture, print, clip print and cache file. Input
// that one of them refuses still reaches the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray b = fuzz::bytes(data, size);
    const similar::Decoded d = similar::decodePictureBytes(b);
    // The != on two booleans demands exactly one outcome: a reason with an empty thumb, or a thumb
    // with no reason.
    FUZZ_CHECK(d.problem.isEmpty() != d.thumb.empty(), "a picture is read or refused with a reason");
    if (!d.thumb.empty()) {
        FUZZ_CHECK(d.thumb.width == similar::kThumbWidth && d.thumb.height <= similar::kMaxThumbRows,
                   "the thumb has its shape (%dx%d)", d.thumb.width, d.thumb.height);
        const similar::PicturePrint p = similar::printFromThumb(d.thumb, d.size);
        // Distance is tested only for a usable print.
        FUZZ_CHECK(!p.usable() || similar::printDistance(p, p) == 0, "a print is at no distance from itself");
    }
    similar::PicturePrint p;
    // left() passes shorter input on unchanged, so truncated prints are tried too. Step -1 is
    // accepted below the ladder's own 0 to kLadderSteps - 1.
    if (similar::decodePrint(b.left(similar::kPrintBytes), &p))
        FUZZ_CHECK(p.step >= -1 && p.step < similar::kLadderSteps, "a cached print has a step of the ladder");
    similar::ClipPrint c;
    if (similar::decodeClipPrint(b, &c)) FUZZ_CHECK(c.frames.size() == size_t(similar::kClipFrames), "all frames");
    similar::PrintCache cache;
    cache.load(fuzz::writeScratch(QStringLiteral("prints.bin"), b), nullptr);
    return 0;
}
