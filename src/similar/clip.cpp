/*
 * Samples frames of a video at evenly spread moments, hashes them into a ClipPrint and compares
 * prints to find clips that show the same pictures. printClip() asks a FrameReader for thumbs at
 * clipShares() and turns them into hashes; matchClips() then pairs usable prints on several
 * threads through clipDistance(), which slides the shorter clip along the longer one. The order of
 * the frames ties these steps together: entry i stands for the middle of the i-th slice of the
 * clip. encodeClipPrint() and decodeClipPrint() carry a print to bytes and back. With
 * ZELVOR_SHARED_CLIP_READER defined, the libav reader is not compiled here.
 */
#include "similar/clip.h"

#ifndef ZELVOR_SHARED_CLIP_READER
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#endif

#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

#include "media/imagecheck.h"
#include "shell/job.h"

namespace similar {
namespace {
// Duration, then width and height at four bytes each, then the mask of valid frames, then one
// 64-bit hash per frame. decodeClipPrint() refuses any other size, so prints stored under a
// different kClipFrames are rejected.
constexpr int kClipPrintBytes = 8 + 8 + 8 + kClipFrames * 8;
static_assert(kClipFrames <= 64, "one bit per frame says whether it could be compared");

#ifndef ZELVOR_SHARED_CLIP_READER
constexpr int kPacketsPerFrame = 4000;  // a seek that reaches no frame in this many packets gives up
constexpr int kDecodeWidth = 2 * kThumbWidth;
constexpr double kDecodeOnSeconds = 3.0;  // shorter than most key frame intervals

// The time and stop limits of one read. libav keeps a bare pointer to it in the format context, so
// it has to outlive that context; readFramesInProcess() declares it first and it is therefore
// destroyed last.
struct Interrupt {
    QElapsedTimer clock;
    int limitMs = 0;
    const StopToken* stop = nullptr;
    bool timedOut() const { return clock.elapsed() > limitMs; }
};

// libav polls this during blocking input and gives up the call when it returns 1. The frame loop
// calls it too, because decoding does not go through that poll.
int interrupted(void* opaque) {
    const auto* i = static_cast<const Interrupt*>(opaque);
    return i->timedOut() || (i->stop && i->stop->stopRequested()) ? 1 : 0;
}

// The libav free functions take the address of a pointer and null it. The by-value parameter gives
// each deleter a local copy whose address can be passed.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleCloser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

QString avText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The frame as a thumb: scaled to grey by swscale (a small size, area filter), then averaged.
Thumb thumbOf(const AVFrame* frame, std::unique_ptr<SwsContext, ScaleCloser>& scaler) {
    // An empty thumb means the frame could not be converted; readFramesInProcess() then leaves
    // that moment uncounted. Frames narrower than kDecodeWidth keep their width, and the height is
    // at least 1 because a very flat frame would round to 0.
    if (frame->width <= 0 || frame->height <= 0) return {};
    const int w = std::min(frame->width, kDecodeWidth);
    const int h = std::max(1, int(std::lround(double(frame->height) * w / frame->width)));
    // sws_getCachedContext() returns the same context when sizes and format are unchanged and
    // otherwise frees it and makes another. Ownership must be released first, or the old context
    // would be freed twice.
    scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                                      AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) return {};
    std::vector<unsigned char> grey(static_cast<size_t>(w) * size_t(h));
    uint8_t* planes[4] = {grey.data(), nullptr, nullptr, nullptr};
    int strides[4] = {w, 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) return {};
    return thumbFromPlane(grey.data(), w, h, w);
}
#endif
}  // namespace

#ifndef ZELVOR_SHARED_CLIP_READER
ClipFrames readFramesInProcess(const QString& path, const std::vector<double>& shares, const StopToken* stop,
                               int timeLimitMs) {
    static std::once_flag quiet;  // damaged clips are reported as one line each, not on stderr
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    ClipFrames out;
    // One slot per requested moment, so frames[k] belongs to shares[k] even when other moments
    // give nothing. A slot left empty marks a moment without a picture.
    out.frames.resize(shares.size());
    Interrupt interrupt;
    interrupt.clock.start();
    interrupt.limitMs = timeLimitMs;
    interrupt.stop = stop;

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return {.problem = QStringLiteral("内存不足")};
    raw->interrupt_callback = {interrupted, &interrupt};
    const QByteArray local = QFile::encodeName(path);
    // On failure avformat_open_input() frees the context itself, so the unique_ptr takes it over
    // only after success.
    if (const int e = avformat_open_input(&raw, local.constData(), nullptr, nullptr); e < 0)
        return {.problem = QStringLiteral("无法打开视频（") + avText(e) + u'）'};
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (const int e = avformat_find_stream_info(format.get(), nullptr); e < 0)
        return {.problem = QStringLiteral("无法读取视频信息（") + avText(e) + u'）'};
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return {.problem = QStringLiteral("没有可解码的视频画面")};
    AVStream* stream = format->streams[index];
    out.size = QSize(stream->codecpar->width, stream->codecpar->height);
    if (!media::withinPixelLimit(out.size)) return {.size = out.size, .problem = media::pixelLimitText(out.size)};
    if (format->duration > 0)
        out.duration = double(format->duration) / AV_TIME_BASE;
    else if (stream->duration > 0)
        out.duration = double(stream->duration) * av_q2d(stream->time_base);
    // Written as a negation so that a duration that is not a number fails as well. Without a
    // length the shares cannot be turned into times.
    if (!(out.duration > 0)) return {.size = out.size, .problem = QStringLiteral("无法读取视频时长")};

    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return {.size = out.size, .problem = QStringLiteral("无法解码视频")};
    decoder->thread_count = 1;  // clips are read side by side, one per core
    if (const int e = avcodec_open2(decoder.get(), codec, nullptr); e < 0)
        return {.size = out.size, .problem = QStringLiteral("无法解码视频（") + avText(e) + u'）'};

    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<SwsContext, ScaleCloser> scaler;
    if (!frame || !packet) return {.problem = QStringLiteral("内存不足")};
    const double base = av_q2d(stream->time_base);
    // Timestamps need not begin at 0, so moments are counted from the stream's own start, else the
    // container's. With a start of 1.4 s and a duration of 10 s, share 0.25 asks for the frame at
    // 3.9 s.
    const double start = stream->start_time != AV_NOPTS_VALUE   ? double(stream->start_time) * base
                         : format->start_time != AV_NOPTS_VALUE ? double(format->start_time) / AV_TIME_BASE
                                                                : 0.0;
    int read = 0;
    // Far enough in the past that the first moment always seeks. Later, with the last frame at
    // 10.0 s, a moment at 12.5 s is reached by decoding on, while one at 14 s, or at 10.0 s again,
    // seeks.
    double position = -1e9;  // the time of the last frame taken
    for (size_t k = 0; k < shares.size(); ++k) {
        if (interrupted(&interrupt)) break;
        const double at = start + std::clamp(shares[k], 0.0, 1.0) * out.duration;
        // A moment a little ahead of the last frame read is reached by decoding on; a seek would go
        // back to a key frame and decode the same frames again.
        if (!(at > position && at - position < kDecodeOnSeconds)) {
            // The seek lands on a key frame at or before the moment, in units of the stream's time
            // base. If that fails, the default stream is tried in AV_TIME_BASE units.
            if (av_seek_frame(format.get(), index, int64_t(at / base), AVSEEK_FLAG_BACKWARD) < 0)
                av_seek_frame(format.get(), -1, int64_t((at - start) * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
            // Drops frames buffered from the old position and takes the decoder out of draining,
            // without which it would accept no more packets.
            avcodec_flush_buffers(decoder.get());
        }
        bool got = false, draining = false;
        Thumb last;
        for (int packets = 0; !got && packets < kPacketsPerFrame;) {
            int e = 0;
            if (!draining) {
                e = av_read_frame(format.get(), packet.get());
                // An interrupted read ends up here just like the end of the file. Both drain the
                // decoder; the checks after the outer loop tell a timeout or a stop from a clip
                // that simply ended.
                if (e < 0) {
                    draining = true;
                    avcodec_send_packet(decoder.get(), nullptr);
                } else {
                    // Packets of other streams count as well, so a long run of audio alone cannot
                    // keep the loop going past kPacketsPerFrame.
                    ++packets;
                    const bool mine = packet->stream_index == index;
                    if (mine) avcodec_send_packet(decoder.get(), packet.get());
                    av_packet_unref(packet.get());
                    if (!mine) continue;
                }
            }
            for (;;) {
                e = avcodec_receive_frame(decoder.get(), frame.get());
                if (e < 0) break;
                const int64_t ts = frame->best_effort_timestamp;
                // A frame without a timestamp is taken as being at the wanted moment and so
                // accepted. The millisecond of tolerance below absorbs rounding in the time base.
                const double t = ts == AV_NOPTS_VALUE ? at : double(ts) * base;
                // The first frame at or after the moment; the last one when the clip ends before it.
                if (t + 1e-3 >= at) {
                    out.frames[k] = thumbOf(frame.get(), scaler);
                    position = t;
                    got = true;
                } else if (draining) {
                    // Converted only while draining, since only then can a frame before the moment
                    // turn out to be the final one. Each such frame replaces the one before.
                    last = thumbOf(frame.get(), scaler);
                }
                av_frame_unref(frame.get());
                if (got) break;
            }
            if (draining && !got) {
                position = -1e9;  // the end was reached: the next moment needs a seek
                if (!last.empty()) {
                    out.frames[k] = std::move(last);
                    got = true;
                }
                break;
            }
            if (interrupted(&interrupt)) break;
        }
        if (!out.frames[k].empty()) ++read;
    }
    // Tested before the count of frames: a read cut short returns its duration and size but no
    // frames, so a partial set is not taken for the whole clip.
    if (interrupt.timedOut())
        return {.duration = out.duration,
                .size = out.size,
                .problem = QStringLiteral("读取画面超过%1秒，已跳过").arg(timeLimitMs / 1000)};
    if (stop && stop->stopRequested())
        return {.duration = out.duration, .size = out.size, .problem = QStringLiteral("已停止")};
    // One picture is enough to succeed here; whether there are enough to compare is decided by
    // ClipPrint::usable().
    if (read == 0) return {.duration = out.duration, .size = out.size, .problem = QStringLiteral("无法解码视频画面")};
    return out;
}

FrameReader inProcessReader() {
    return [](const QString& path, const std::vector<double>& shares, const StopToken* stop) {
        return readFramesInProcess(path, shares, stop);
    };
}
#endif

bool haveSharedClipReader() {
#ifdef ZELVOR_SHARED_CLIP_READER
    return true;
#else
    return false;
#endif
}

#ifndef ZELVOR_SHARED_CLIP_READER
// This body exists only without ZELVOR_SHARED_CLIP_READER; a build that defines the macro has to
// link its own, since defaultReader() calls it either way.
FrameReader sharedClipReader() {
    return inProcessReader();
}
#endif

// The shared reader decodes on between the close moments of a print, as the reader of this folder does,
// and leaves libav out of the programs' start-up.
FrameReader defaultReader() {
    return sharedClipReader();
}

std::vector<double> clipShares() {
    std::vector<double> s;
    // The middle of each slice: ten frames would give 0.05, 0.15 up to 0.95. clipDistance()
    // computes frame times from the same (i + 0.5) rule, so both must change together.
    for (int i = 0; i < kClipFrames; ++i) s.push_back((i + 0.5) / kClipFrames);
    return s;
}

bool ClipPrint::usable() const {
    // Rejects a duration that is not a number too, which keeps the sort in matchClips() well
    // ordered.
    if (!(duration > 0)) return false;
    return std::count_if(frames.begin(), frames.end(), [](const WindowHash& w) { return w.valid; }) >= 4;
}

ClipPrint printFromFrames(const ClipFrames& f) {
    ClipPrint p;
    p.duration = f.duration;
    p.size = f.size;
    p.frames.resize(kClipFrames);
    for (size_t i = 0; i < f.frames.size() && i < size_t(kClipFrames); ++i)
        if (!f.frames[i].empty()) p.frames[i] = hashRegion(f.frames[i], 0, f.frames[i].height);
    return p;
}

ClipPrint printClip(const QString& path, const FrameReader& reader, const StopToken* stop, QString* problem) {
    const ClipFrames f = reader(path, clipShares(), stop);
    // The print returned here has no frames and is therefore not usable. A print that merely has
    // too few valid frames is returned whole, with the problem set.
    if (!f.problem.isEmpty()) {
        if (problem) *problem = f.problem;
        return {.duration = f.duration, .size = f.size};
    }
    ClipPrint p = printFromFrames(f);
    if (problem) problem->clear();
    if (!p.usable() && problem) *problem = QStringLiteral("画面几乎全是一种颜色，无法比较");
    return p;
}

bool lengthsAlike(double a, double b) {
    if (!(a > 0) || !(b > 0)) return false;
    const double longer = std::max(a, b);
    // The allowed difference is a fifth of the longer clip, but at least 1.5 s and at most 10 s:
    // 1.5 s for a 5 s clip, 6 s for 30 s, 10 s for 100 s.
    return std::abs(a - b) <= std::min(10.0, std::max(1.5, 0.2 * longer));
}

// Gives the lowest median frame distance over the tried shifts, or kNoMatch. Both prints need
// kClipFrames entries, as frames are indexed without a size check, and frameThreshold must lie
// below kNoMatch, which stands for a frame without a partner.
int clipDistance(const ClipPrint& a, const ClipPrint& b, int frameThreshold) {
    if (!a.usable() || !b.usable() || !lengthsAlike(a.duration, b.duration)) return kNoMatch;
    const ClipPrint& lng = a.duration >= b.duration ? a : b;
    const ClipPrint& shr = a.duration >= b.duration ? b : a;
    const int n = kClipFrames;
    const double spacingL = lng.duration / n, spacingS = shr.duration / n;
    const double extra = lng.duration - shr.duration;
    // The shorter clip starts somewhere between a little before and a little after the extra length.
    const double slack = std::max(0.5, spacingL);
    const double step = std::max(0.05, std::min(spacingL, spacingS) / 4);
    int best = kNoMatch;
    std::vector<int> d;
    for (double shift = -slack; shift <= extra + slack + 1e-9; shift += step) {
        d.clear();
        int valid = 0;
        for (int i = 0; i < n; ++i) {
            if (!shr.frames[size_t(i)].valid) continue;
            ++valid;
            const double t = shift + (i + 0.5) * spacingS;  // in the longer clip
            // Inverts the (i + 0.5) rule to find the longer clip's nearest frame. With spacings of
            // 2.4 s and 2 s, a shift of 1 s and i = 3, t is 8 s and j is 3, whose time is 8.4 s.
            // Frame 2 at 6.0 s is still within the 2.05 s limit, frame 4 at 10.8 s is not.
            const int j = int(std::lround(t / spacingL - 0.5));
            int nearest = kNoMatch;
            for (int k = j - 1; k <= j + 1; ++k) {
                if (k < 0 || k >= n || !lng.frames[size_t(k)].valid) continue;
                if (std::abs((k + 0.5) * spacingL - t) > 0.75 * spacingL + 0.25) continue;
                nearest = std::min(nearest, distance(shr.frames[size_t(i)].plain, lng.frames[size_t(k)].plain));
            }
            d.push_back(nearest);
        }
        if (valid < 4) continue;
        const int within = int(std::count_if(d.begin(), d.end(), [&](int x) { return x <= frameThreshold; }));
        // At least two thirds of the valid frames must be within the threshold, in whole numbers:
        // of 16 frames, 11 pass and 10 do not. The median taken next is then within the threshold
        // too, and a few differing frames do not move it far.
        if (3 * within < 2 * valid) continue;
        std::nth_element(d.begin(), d.begin() + qsizetype(d.size() / 2), d.end());
        best = std::min(best, d[d.size() / 2]);
    }
    return best;
}

std::vector<Pair> matchClips(const std::vector<ClipPrint>& prints, int threshold, int threads, const StopToken* stop) {
    std::vector<int> order;
    for (int i = 0; i < int(prints.size()); ++i)
        if (prints[size_t(i)].usable()) order.push_back(i);
    std::sort(order.begin(), order.end(),
              [&](int x, int y) { return prints[size_t(x)].duration < prints[size_t(y)].duration; });
    threads = std::max(1, threads);
    std::vector<std::vector<Pair>> found(static_cast<size_t>(threads));
    std::atomic<size_t> next{0};
    // Workers draw the next clip from the shared counter and write only to their own list in
    // found, so no lock is needed. Merging relies on onThreads() returning after they have ended.
    // After a stop, the pairs found so far are returned.
    auto work = [&](int t) {
        for (;;) {
            const size_t k = next.fetch_add(1);
            if (k >= order.size() || (stop && stop->stopRequested())) return;
            const ClipPrint& p = prints[size_t(order[k])];
            // Sorted by length: the clips after this one are longer, and alike only while close enough.
            for (size_t m = k + 1; m < order.size(); ++m) {
                const ClipPrint& q = prints[size_t(order[m])];
                // Leaving the loop is right because the gap grows faster than the allowance, which
                // gains at most a fifth of the added length. For a 10 s clip, 12.5 s is still
                // alike, and from there on nothing longer is.
                if (!lengthsAlike(p.duration, q.duration)) break;
                const int d = clipDistance(p, q, threshold);
                if (d <= threshold)
                    found[size_t(t)].push_back({std::min(order[k], order[m]), std::max(order[k], order[m]), d});
            }
        }
    };
    onThreads(threads, work);
    return mergedPairs(found);
}

QByteArray encodeClipPrint(const ClipPrint& p) {
    QByteArray out(kClipPrintBytes, '\0');
    char* o = out.data();
    qToLittleEndian<double>(p.duration, o);
    qToLittleEndian<qint32>(p.size.width(), o + 8);
    qToLittleEndian<qint32>(p.size.height(), o + 12);
    quint64 valid = 0;
    for (int i = 0; i < kClipFrames && i < int(p.frames.size()); ++i) {
        // Bit i marks frame i as valid, and its hash starts at byte 24 + 8 * i: frame 3 has bit 3
        // and byte 48. Only plain and valid are stored, the two members clipDistance() reads;
        // absent frames stay zero and invalid.
        if (p.frames[size_t(i)].valid) valid |= quint64(1) << i;
        qToLittleEndian<quint64>(p.frames[size_t(i)].plain, o + 24 + 8 * i);
    }
    qToLittleEndian<quint64>(valid, o + 16);
    return out;
}

bool decodeClipPrint(const QByteArray& bytes, ClipPrint* p) {
    if (bytes.size() != kClipPrintBytes) return false;
    const char* b = bytes.constData();
    ClipPrint r;
    r.duration = qFromLittleEndian<double>(b);
    r.size = QSize(qFromLittleEndian<qint32>(b + 8), qFromLittleEndian<qint32>(b + 12));
    // Refuses infinity and not-a-number, which arbitrary bytes can form. Every refusal comes
    // before the assignment to *p, so the caller's print is unchanged when this returns false.
    if (!std::isfinite(r.duration)) return false;
    const quint64 valid = qFromLittleEndian<quint64>(b + 16);
    r.frames.resize(kClipFrames);
    for (int i = 0; i < kClipFrames; ++i) {
        r.frames[size_t(i)].valid = valid & (quint64(1) << i);
        r.frames[size_t(i)].plain = qFromLittleEndian<quint64>(b + 24 + 8 * i);
    }
    *p = r;
    return true;
}

}  // namespace similar
