// The lossless JPEG row crop on any bytes: the first two bytes choose the rows kept, the rest is the
// picture. A crop that succeeds is a JPEG of the rows asked for.
#include "fuzz_support.h"
#include "images/imagecrop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const QByteArray jpeg = fuzz::bytes(data + 2, size - 2);
    imagecrop::jpeg::Header h;
    if (!imagecrop::jpeg::readHeader(jpeg, h)) {
        FUZZ_CHECK(imagecrop::jpeg::cropRows(jpeg, 0, 8).kind != imagecrop::jpeg::Cropped::Done,
                   "a picture without a header is not cropped");
        return 0;
    }
    FUZZ_CHECK(h.width > 0 && h.height > 0 && (h.mcuHeight == 8 || h.mcuHeight == 16), "header %dx%d mcu %d",
               h.width, h.height, h.mcuHeight);
    const int top = h.mcuHeight * (data[0] % 4);
    const int rows = 1 + data[1] % 64;
    const imagecrop::jpeg::Cropped crop = imagecrop::jpeg::cropRows(jpeg, top, rows);
    if (crop.kind != imagecrop::jpeg::Cropped::Done) {
        FUZZ_CHECK(!crop.why.isEmpty() && crop.jpeg.isEmpty(), "a refused crop says why and gives nothing");
        return 0;
    }
    const QByteArray& out = crop.jpeg;
    imagecrop::jpeg::Header c;
    FUZZ_CHECK(imagecrop::jpeg::readHeader(out, c), "the crop is a JPEG");
    FUZZ_CHECK(c.width == h.width && c.height == rows, "crop %dx%d of %dx%d, %d rows from %d", c.width, c.height,
               h.width, h.height, rows, top);
    return 0;
}
