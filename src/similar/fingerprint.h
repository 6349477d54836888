#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <array>
#include <vector>

// Perceptual fingerprints of pictures (and of the frames of clips): what a picture shows, reduced to a
// few 64-bit hashes that stay close when the picture is resized, re-encoded, brightened or darkened a
// little, mirrored, or loses a strip at its top or bottom.
class StopToken;

namespace similar {

// A small grey copy of a picture: kThumbWidth columns and as many rows as its shape asks for.
struct Thumb {
    int width = 0;
    int height = 0;
    std::vector<float> luma;  // row by row, 0..255
    bool empty() const { return width <= 0 || height <= 0; }
};

constexpr int kThumbWidth = 64;
// Pictures taller than this many widths keep only the top of that shape in their thumb.
constexpr int kMaxThumbRows = kThumbWidth * 8;

// Area-averages a grey plane (rows stride bytes apart) into a thumb kThumbWidth wide.
Thumb thumbFromPlane(const unsigned char* plane, int width, int height, qsizetype stride);

// The hashes of a region: a 32x32 area average of it, its 2-D DCT, and one bit per frequency (its
// sign). plain holds the 64 lowest frequencies, fine the next 64 (finer detail, which tells apart
// pictures of one layout). mirrored and fineMirrored are what the left-right mirror image of the region
// would have (odd horizontal frequencies change sign). valid is false for a region of (nearly) one
// shade, whose bits are only noise.
struct WindowHash {
    quint64 plain = 0;
    quint64 mirrored = 0;
    quint64 fine = 0;
    quint64 fineMirrored = 0;
    bool valid = false;
};
WindowHash hashRegion(const Thumb& thumb, double top, double bottom);

inline int distance(quint64 a, quint64 b) {
    return __builtin_popcountll(a ^ b);
}

// Windows are cut across the whole width, as tall as a step of a ladder of heights (a share of the
// width, each step 15 % taller), from the top edge and from the bottom edge. A picture with a strip cut
// off its bottom still shows the same top window at the same share of its width, and the other way
// round; resizing changes neither. A picture keeps the windows of the two tallest steps that fit it, so
// a cut of up to 13 % leaves a step both pictures hold.
constexpr int kLadderSteps = 26;  // 0.15 .. 4.9 widths
double stepShare(int step);       // window height / width
enum Anchor { Top = 0, Bottom = 1 };

struct PicturePrint {
    QSize size;     // the picture's own pixels
    int step = -1;  // the tallest step that fits; -1: nothing to compare (one shade, or too small)
    // [anchor][0: step, 1: step - 1]
    std::array<std::array<WindowHash, 2>, 2> windows{};
    bool usable() const { return step >= 0; }
    const WindowHash* at(int anchor, int s) const {
        const int i = step - s;
        return i == 0 || i == 1 ? &windows[anchor][i] : nullptr;
    }
};

PicturePrint printFromThumb(const Thumb& thumb, QSize size);

// The smallest distance (0..128, coarse and fine bits together) between two prints over the windows
// they share, either one mirrored, among those whose coarse bits differ in at most coarseLimit;
// kNoMatch when there is none.
int printDistance(const PicturePrint& a, const PicturePrint& b, int coarseLimit = 64);
constexpr int kNoMatch = 129;

// Reading a picture file into a thumb without decoding all of it: JPEG through libjpeg-turbo scaled
// down in its decoder (an eighth at most) and straight to grey; PNG, BMP, WebP and GIF (first frame)
// through Qt's readers. Bounded: a file of more than kMaxPictureBytes or a picture of more pixels than
// the program decodes is refused before decoding, and so is one cut short.
constexpr qint64 kMaxPictureBytes = 256ll * 1024 * 1024;
struct Decoded {
    Thumb thumb;
    QSize size;
    QString problem;  // why there is no thumb: the text of the line the job logs
};
// Pictures decoded whole (all but JPEG) wait for their share of the process's decode budget; stop ends
// the wait ("已停止").
Decoded decodePicture(const QString& path, const StopToken* stop = nullptr);
Decoded decodePictureBytes(const QByteArray& bytes, const StopToken* stop = nullptr);

// Reads and fingerprints one picture; problem says why it could not.
PicturePrint printPicture(const QString& path, QString* problem, const StopToken* stop = nullptr);

// Serialised for the cache: a fixed number of bytes.
constexpr int kPrintBytes = 4 + 4 + 1 + 1 + 2 * 2 * 32;
QByteArray encodePrint(const PicturePrint& p);
bool decodePrint(const QByteArray& bytes, PicturePrint* p);

}  // namespace similar
