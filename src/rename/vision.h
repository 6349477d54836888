#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>

class StopToken;

// The pictures a request of the content rename (按画面内容起名) carries: a picture file itself, or a few
// lit frames of a clip decoded in process, then written as JPEGs small enough for the request's bound.
// Every call may run on any thread, several at once.
namespace vision {

// The picture kinds, by extension without the dot (jpg, jpeg, png, webp, bmp, gif); any other file is
// read as a clip.
const QStringList& pictureFormats();
bool isPicture(const QString& path);

// The frames of a clip come from these shares of its length, a nearby moment standing in for one whose
// frame looks blank.
inline constexpr double kMoments[] = {0.2, 0.5, 0.8};

struct Pictures {
    QList<QImage> images;   // upright, the longer side at most the longSide asked for
    QList<double> seconds;  // a clip's: where each frame stands
    QString problem;        // when there is none: why, one line for the log
    bool stopped = false;
};

// Up to three frames of the clip, one for each of kMoments, each the key frame at or before its moment
// (the frame at the moment itself when that key frame lies far before it) and scaled as it is
// converted. A frame that is nearly black or of one colour (media::LooksBlank, the screenshots' test),
// or one already taken, gives way to one a little after or before; a moment with none of those lit is
// left out, so that fewer frames go rather than a blank one. Decoded on one thread.
Pictures clipFrames(const QString& path, int longSide, const StopToken* stop);
// The picture file itself, turned upright as its EXIF says and decoded no larger than longSide where the
// format allows (JPEG), else scaled after. Bounded as every picture the program reads: the pixel limit,
// a header that claims far more pixels than the file can hold, and the process's decode budget.
Pictures pictureFile(const QString& path, int longSide, const StopToken* stop);
// pictureFile for a picture kind, clipFrames for anything else.
Pictures picturesOf(const QString& path, int longSide, const StopToken* stop);

// The pictures as JPEGs whose request stays within maxBytes; bodyBytes gives the size of the request for
// JPEGs of the given sizes. The quality goes down first (85, 70, 55, 40), then the size, a quarter at a
// time down to 64 pixels on the longer side; every picture stays in. Empty with problem set when even
// the smallest does not fit.
struct Fitted {
    QList<QByteArray> jpegs;
    qint64 bytes = 0;  // the request's size
    int quality = 0;
    int longSide = 0;  // of the largest picture sent
    QString problem;
};
Fitted fitToRequest(const QList<QImage>& images, qint64 maxBytes,
                    const std::function<qint64(const QList<qint64>&)>& bodyBytes);

// Turns for decoding, so that request slots beyond the machine's cores do not decode at once: at most
// `turns` holders at a time. Thread-safe.
class DecodeTurns {
   public:
    explicit DecodeTurns(int turns) : free_(turns < 1 ? 1 : turns) {}
    // Waits for a turn; false (no turn taken) once stop is requested.
    bool take(const StopToken& stop);
    void give();

   private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
};

}  // namespace vision
