#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

class StopToken;

namespace media {

// Checks made before a picture is decoded or rewritten.

// The largest picture the program decodes or rewrites: 250 million pixels (about 1 GB decoded).
// A picture whose header names more is refused before any work, whatever its file size.
constexpr qint64 kMaxImagePixels = 250'000'000;

// True when size is a real picture size of at most kMaxImagePixels.
bool withinPixelLimit(QSize size);
// The log text for a picture beyond the limit: "图片尺寸 WxH 超过2.5亿像素上限".
QString pixelLimitText(QSize size);

// Lets Qt's readers allocate pictures up to kMaxImagePixels (their own default stops near 33 MP).
// Every decode checks the header against the limit first. Any thread, any number of times.
void allowDecodingUpToPixelLimit();

// True when the bytes hold all of the picture their format promises: JPEG up to its end marker, PNG up
// to IEND, GIF with its trailer, WebP as long as its header says, BMP with every row of its pixels.
// Other data: true (the decoder decides). Decoders fill a cut picture with grey and call it read.
bool isCompleteImageData(const QByteArray& bytes);

// A share of the process-wide decode budget (kMaxImagePixels in flight at once), held while it lives,
// so the memory of crops running at the same time stays bounded however many run. Waits its turn,
// first come first served; gives up (held() false) once stop is requested while it waits.
class PixelReservation {
   public:
    PixelReservation(qint64 pixels, const StopToken* stop);
    ~PixelReservation();
    PixelReservation(const PixelReservation&) = delete;
    PixelReservation& operator=(const PixelReservation&) = delete;
    bool held() const { return held_; }

   private:
    qint64 pixels_ = 0;
    bool held_ = false;
};

}  // namespace media
