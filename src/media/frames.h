#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <algorithm>

class StopToken;

// Frames of a clip decoded in process: the frame `ffmpeg -ss S -i CLIP -frames:v 1 out.png` writes, as
// RGB pixels. The decoding lives in a module loaded on first use, so nothing here names a libav type.
namespace media {

struct ReadOptions {
    // Decoder threads for this clip: 1 when several clips are read at once (one clip per core), 0 to
    // let the decoder use every core for a single clip.
    int decoderThreads = 1;
    // Bound for opening the clip, and again for each frame read from it.
    int timeLimitMs = 20000;
    // Checked while reading; a stop ends the call with FrameError::Stopped.
    const StopToken* stop = nullptr;
    // A reader goes on decoding to a later moment instead of seeking where that gives ffmpeg's frame (the
    // clip's header indexes its key frames: MP4, MKV). Above 0, it also does so in a clip without such an
    // index (a transport stream) for a moment at most this many seconds after the frame it gave last: the
    // first frame at or after that moment, where ffmpeg's seek may give a later one. For readers of many
    // moments of one clip whose frames need not be ffmpeg's (prints of clips compared with each other).
    double decodeOnSeconds = 0;
    // Scaled frames are made by averaging areas instead of with ffmpeg's bicubic scaler: a little faster
    // and as sharp when shrinking, for pictures whose pixels need not be ffmpeg's (a model looks at them).
    bool quickScale = false;
    // A clip whose header describes its video and indexes its key frames (MP4, MKV) is opened from that
    // header alone instead of being probed as ffmpeg probes it, which decodes its first frame only to
    // learn what the header already says. For readers that do not need ffmpeg's frames.
    bool trustHeader = false;
};

enum class FrameError {
    None,
    ModuleMissing,  // the decoding module could not be loaded
    Unreadable,     // not a file a demuxer reads, or a picture rather than a clip
    NoVideo,        // no video stream
    NoDecoder,      // a video stream no decoder of this system takes
    TooLarge,       // frames above kMaxFramePixels
    BadSecond,      // negative or not a number
    PastEnd,        // no frame at or after the second
    DecodeFailed,   // damaged data: the decoder gave no frame
    TimedOut,       // ReadOptions::timeLimitMs passed
    Stopped,        // ReadOptions::stop was requested
};

// The largest frame decoded: 8192 x 8192 (twice 8K UHD). A decoder keeps a dozen or more frames of that
// size for reference, so the picture limit of stills would let one clip take gigabytes.
constexpr qint64 kMaxFramePixels = 8192LL * 8192;

// How a frame is found.
enum class Seek {
    Exact,     // the frame `ffmpeg -ss` gives: from the key frame before the second, later frames decoded
    KeyFrame,  // the key frame at or before the second: one frame decoded, a picture of about that moment
};

struct ClipInfo {
    double durationSeconds = -1;  // negative when the container does not say
    QSize displaySize;            // stored size, turned as the clip asks to be shown (90 or 270 degrees)
};

struct Frame {
    QImage image;        // QImage::Format_RGB888, autorotated; null when there is none
    double seconds = 0;  // where the frame stands, from the clip's first frame (start time taken off)
    FrameError error = FrameError::None;
    QString reason;  // one line for the log when image is null: what failed, the library's words after
    bool ok() const { return !image.isNull(); }
};

// One open clip and its decoder. Use an object from one thread at a time; separate objects may be used
// from as many threads at once as there are clips.
class ClipReader {
   public:
    explicit ClipReader(const QString& path, const ReadOptions& options = {});
    ~ClipReader();
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    bool isOpen() const { return clip_ != nullptr; }
    // Why the clip is not open (FrameError::None when it is).
    FrameError error() const { return error_; }
    const QString& reason() const { return reason_; }
    const ClipInfo& info() const { return info_; }

    // The first frame at or after seconds (Seek::Exact: from the key frame before it, decoding and
    // dropping the frames before), or the key frame before it (Seek::KeyFrame). longSide > 0 scales it, in
    // the same pass as the colour conversion, so that its longer side is at most longSide pixels. Seconds
    // past the last frame give PastEnd, with the clip's length in the reason.
    Frame frameAt(double seconds, int longSide = 0, Seek seek = Seek::Exact);

   private:
    void* clip_ = nullptr;
    QString path_;
    ReadOptions options_;
    ClipInfo info_;
    FrameError error_ = FrameError::None;
    QString reason_;
};

// Decoder threads for the next clip of a batch run on cores workers, clipsLeft of them not started yet
// (this one included): one while every core has a clip of its own, more for the last few, so that the
// cores the finished clips leave idle help with the rest.
inline int decoderThreadsFor(int clipsLeft, int cores) {
    return std::max(1, cores / std::clamp(clipsLeft, 1, std::max(1, cores)));
}

// Opens the clip, reads one frame, closes it.
Frame readFrame(const QString& path, double seconds, const ReadOptions& options = {}, int longSide = 0,
                Seek seek = Seek::Exact);

// What probeClip is asked for; the container's header is read, and its streams only when the header
// lacks one of these (an MP4 says both, a transport stream neither).
enum ProbeWant { ProbeSize = 1, ProbeDuration = 2 };

// What a clip's container says of it, with no decoder opened: the display size of the stream a reader
// would decode (rotation applied) and the length. Bounded as a reader is (options: time limit, stop;
// regular files only, the file protocol only). A file that holds no clip (a picture, text, a folder, a
// missing name) gives an empty size and a negative length, with error and reason (when given) saying why.
ClipInfo probeClip(const QString& path, int wants, const ReadOptions& options = {}, FrameError* error = nullptr,
                   QString* reason = nullptr);

// True when the decoding module loads (it is loaded on the first call of anything here); otherwise
// reason says why. Callers that have another way (an FFmpeg program) take it then.
bool framesAvailable(QString* reason = nullptr);

}  // namespace media
