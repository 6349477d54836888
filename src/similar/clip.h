#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <functional>
#include <vector>

#include "similar/fingerprint.h"
#include "similar/grouping.h"

class StopToken;

// Clips compared by what they show: a row of frames taken at fixed shares of their length, each
// reduced to a hash, matched as a sequence that may be shifted by a few seconds cut at either end.
namespace similar {

// The frames a reader took, one thumb per share asked for (an empty thumb where none could be read).
struct ClipFrames {
    double duration = -1;  // seconds; negative: unknown
    QSize size;
    std::vector<Thumb> frames;
    QString problem;  // why there are no frames: the text of the line the job logs
};

// Frames at these shares (0..1) of a clip's length. The program's reader decodes in process; tests
// may give another.
using FrameReader =
    std::function<ClipFrames(const QString& path, const std::vector<double>& shares, const StopToken* stop)>;

// The frames read in process with libavformat/libavcodec: a seek before each share, decoding on to it.
// Bounded: gives up after timeLimitMs for the whole clip, and after a bounded number of packets per frame.
// Defined only in builds without the shared clip reader (which would otherwise link libav at start-up).
ClipFrames readFramesInProcess(const QString& path, const std::vector<double>& shares, const StopToken* stop,
                               int timeLimitMs = 30000);
FrameReader inProcessReader();
// The program's shared clip reader (media::ClipReader) in builds that have it (haveSharedClipReader),
// else the in-process reader above.
FrameReader sharedClipReader();
bool haveSharedClipReader();
// The reader the search uses: the shared one where the build has it.
FrameReader defaultReader();

// The shares a clip's print is taken at.
constexpr int kClipFrames = 48;
std::vector<double> clipShares();

struct ClipPrint {
    double duration = -1;
    QSize size;
    std::vector<WindowHash> frames;  // kClipFrames, invalid where a frame was one shade or missing
    bool usable() const;
};
ClipPrint printFromFrames(const ClipFrames& frames);
ClipPrint printClip(const QString& path, const FrameReader& reader, const StopToken* stop, QString* problem);

// True when the lengths are close enough to be one clip cut by a few seconds: at most a fifth of the
// longer apart (1.5 s for very short clips), and never more than 10 s.
bool lengthsAlike(double a, double b);

// How far apart two clips are: the median distance of the frames of the shorter one to the frames of
// the longer one at the same moment, over the best shift of the shorter one inside the longer; kNoMatch
// when their lengths differ too much or fewer than two thirds of the frames are within frameThreshold.
int clipDistance(const ClipPrint& a, const ClipPrint& b, int frameThreshold);

// Every pair of clips within threshold; only clips of alike lengths are compared (sorted by length).
std::vector<Pair> matchClips(const std::vector<ClipPrint>& prints, int threshold, int threads,
                             const StopToken* stop = nullptr);

QByteArray encodeClipPrint(const ClipPrint& p);
bool decodeClipPrint(const QByteArray& bytes, ClipPrint* p);

}  // namespace similar
