// The decoding module: libavformat, libavcodec and libswscale behind media::module::Api. It is loaded on
// first use (frames.cpp), so it links nothing of zelvor_core and calls only inline code of its headers.
//
// A frame is the one `ffmpeg -ss S -i CLIP -frames:v 1 out.png` writes, so the steps are ffmpeg's: the
// same stream choice, the same seek (with its allowance for B-frames), the frames before S decoded and
// dropped by the same rule, the same autorotation on the decoded planes, and the same scaler settings as
// the converter ffmpeg puts before a PNG encoder.

#include <QFile>
#include <QFileInfo>
#include <QTransform>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "media/frames_module.h"
#include "shell/job.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace media::module {
namespace {

using Clock = std::chrono::steady_clock;

// What ends a call early: its time limit or the job's stop. libavformat polls it while reading.
struct Watch {
    Clock::time_point deadline{};
    const StopToken* stop = nullptr;
    bool timedOut = false;
    bool stopped = false;

    void arm(int ms) {
        deadline = Clock::now() + std::chrono::milliseconds(std::max(1, ms));
        timedOut = stopped = false;
    }
    bool expired() {
        if (stop && stop->stopRequested())
            stopped = true;
        else if (Clock::now() >= deadline)
            timedOut = true;
        return stopped || timedOut;
    }
};

int interrupted(void* opaque) {
    return static_cast<Watch*>(opaque)->expired() ? 1 : 0;
}

QString avText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The clip's problems are reported by the caller; the libraries' own lines would only clutter stderr.
void quietLibraries() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

const int32_t* displayMatrix(const AVStream* st) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    const AVPacketSideData* sd = av_packet_side_data_get(st->codecpar->coded_side_data,
                                                         st->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    return sd && sd->size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(sd->data) : nullptr;
#else
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return data && size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(data) : nullptr;
#endif
}

// Clockwise degrees (0, 90, 180, 270) the way ffmpeg autorotates: the matrix's angle rounded and folded
// into [0, 360), within a degree of a quarter turn. Other angles are shown as stored.
int rotationOf(const AVStream* st) {
    const int32_t* m = displayMatrix(st);
    if (!m) return 0;
    const double angle = av_display_rotation_get(m);
    if (std::isnan(angle)) return 0;
    double theta = -std::round(angle);
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    for (const int quarter : {90, 180, 270})
        if (std::fabs(theta - quarter) < 1.0) return quarter;
    return 0;
}

// Still-image demuxers would report a picture as a one-frame clip.
bool isImageFormat(const AVInputFormat* f) {
    const QByteArray name(f->name);
    return name.startsWith("image2") || name.endsWith("_pipe");
}

// ffmpeg's choice of the video stream to map: the largest picture, then one that had packets while
// probing, then the default one; the first of equals. Cover pictures of audio files are no clip.
int pickVideo(const AVFormatContext* fmt) {
    int best = -1;
    int64_t bestScore = 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const int64_t score = int64_t(st->codecpar->width) * st->codecpar->height +
                              100000000 * !!(st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) +
                              5000000 * !!(st->disposition & AV_DISPOSITION_DEFAULT);
        if (score > bestScore || best < 0) {
            bestScore = score;
            best = int(i);
        }
    }
    return best;
}

struct Clip {
    QByteArray url;
    ReadOptions options;
    Watch watch;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int index = -1;
    int rotation = 0;
    bool fresh = true;  // nothing read since the probe: a failed seek may decode from here, as ffmpeg does
    // The decoder stands right after the frame last given out (its time in position): the next frame can be
    // decoded on to rather than sought.
    bool positioned = false;
    int64_t position = 0;
    bool headerIndex = false;  // the container's header holds an index of its key frames (MP4, MKV)
    SwsContext* sws = nullptr;
    struct Key {
        int w, h, format, dstW, dstH, colorspace, range;
        bool operator==(const Key&) const = default;
    } swsKey{};

    ~Clip() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
};

bool fail(Failure* f, const Watch& watch, FrameError error, const QString& detail = {}) {
    if (watch.stopped)
        *f = {FrameError::Stopped, {}};
    else if (watch.timedOut)
        *f = {FrameError::TimedOut, {}};
    else
        *f = {error, detail};
    return false;
}

// The container opened, its header read. Only the file protocol is allowed, so a name or a playlist
// inside the clip never reaches the network or another protocol.
bool openContainer(Clip& c, Failure* f) {
    avformat_close_input(&c.fmt);
    c.fmt = avformat_alloc_context();
    if (!c.fmt) return fail(f, c.watch, FrameError::DecodeFailed, avText(AVERROR(ENOMEM)));
    c.fmt->interrupt_callback = {interrupted, &c.watch};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int r = avformat_open_input(&c.fmt, c.url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) return fail(f, c.watch, FrameError::Unreadable, avText(r));
    if (isImageFormat(c.fmt->iformat))
        return fail(f, c.watch, FrameError::Unreadable, QString::fromUtf8(c.fmt->iformat->name));
    // An index read with the header covers the whole clip; one a demuxer builds as it reads does not.
    c.headerIndex = false;
    for (unsigned i = 0; i < c.fmt->nb_streams; ++i)
        c.headerIndex = c.headerIndex || avformat_index_get_entries_count(c.fmt->streams[i]) > 0;
    return true;
}

// The streams probed as ffmpeg probes its input. The probe decodes a first frame of each stream only to
// learn its pixel format; deblocking it would change nothing it learns, so it is left out (a quarter of a
// key frame's decoding).
bool findStreams(Clip& c, Failure* f) {
    std::vector<AVDictionary*> probeOptions(c.fmt->nb_streams, nullptr);
    for (AVDictionary*& o : probeOptions) av_dict_set(&o, "skip_loop_filter", "all", 0);
    const int r = avformat_find_stream_info(c.fmt, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary*& o : probeOptions) av_dict_free(&o);
    if (r < 0) return fail(f, c.watch, FrameError::Unreadable, avText(r));
    return true;
}

// What the header says of the clip's video is all the decoder needs: its codec, its size and a length.
bool headerDescribesVideo(const Clip& c) {
    if (!c.headerIndex || c.fmt->duration <= 0) return false;
    const int index = pickVideo(c.fmt);
    if (index < 0) return false;
    const AVCodecParameters* par = c.fmt->streams[index]->codecpar;
    return par->codec_id != AV_CODEC_ID_NONE && par->width > 0 && par->height > 0;
}

// The container opened and probed, as ffmpeg opens its input (or, when the reader allows it and the
// header says enough, opened from its header alone).
bool openInput(Clip& c, Failure* f) {
    if (!openContainer(c, f)) return false;
    if (!(c.options.trustHeader && headerDescribesVideo(c)) && !findStreams(c, f)) return false;
    c.fresh = true;
    return true;
}

bool openDecoder(Clip& c, Failure* f) {
    c.index = pickVideo(c.fmt);
    if (c.index < 0) return fail(f, c.watch, FrameError::NoVideo);
    AVStream* st = c.fmt->streams[c.index];
    const AVCodecParameters* par = st->codecpar;
    if (qint64(par->width) * par->height > kMaxFramePixels)
        return fail(f, c.watch, FrameError::TooLarge, QStringLiteral("%1x%2").arg(par->width).arg(par->height));
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return fail(f, c.watch, FrameError::NoDecoder, QString::fromUtf8(avcodec_get_name(par->codec_id)));
    c.dec = avcodec_alloc_context3(codec);
    c.packet = av_packet_alloc();
    c.frame = av_frame_alloc();
    if (!c.dec || !c.packet || !c.frame) return fail(f, c.watch, FrameError::DecodeFailed, avText(AVERROR(ENOMEM)));
    int r = avcodec_parameters_to_context(c.dec, par);
    if (r < 0) return fail(f, c.watch, FrameError::DecodeFailed, avText(r));
    c.dec->pkt_timebase = st->time_base;
    c.dec->thread_count = std::max(0, c.options.decoderThreads);
    // The decoder refuses larger pictures before it allocates them, whatever the container claimed.
    c.dec->max_pixels = kMaxFramePixels;
    r = avcodec_open2(c.dec, codec, nullptr);
    if (r < 0) return fail(f, c.watch, FrameError::NoDecoder, QString::fromUtf8(codec->name) + u' ' + avText(r));
    // Only the video stream is read; the demuxer skips the others' packets.
    for (unsigned i = 0; i < c.fmt->nb_streams; ++i)
        if (int(i) != c.index) c.fmt->streams[i]->discard = AVDISCARD_ALL;
    c.rotation = rotationOf(st);
    return true;
}

// The clip set up for opening: its options, its watch armed, its path checked. False (failure filled in)
// for what is no regular file: opening a named pipe or a device would block where no time limit reaches.
bool prepare(Clip& c, const QString& path, const ReadOptions& options, Failure* failure) {
    quietLibraries();
    *failure = {};
    if (path.isEmpty()) {
        *failure = {FrameError::Unreadable, {}};
        return false;
    }
    c.options = options;
    c.watch.stop = options.stop;
    c.watch.arm(options.timeLimitMs);
    if (c.watch.expired()) return fail(failure, c.watch, FrameError::Stopped);
    const QFileInfo file(path);
    if (!file.isFile()) {
        *failure = {FrameError::Unreadable,
                    file.exists() ? QStringLiteral("不是普通文件") : QStringLiteral("文件不存在")};
        return false;
    }
    // An absolute name behind the file protocol's prefix: a name with a colon stays a file name.
    c.url = "file:" + QFile::encodeName(file.absoluteFilePath());
    return true;
}

QSize displaySizeOf(const AVStream* st) {
    const int w = std::max(0, st->codecpar->width), h = std::max(0, st->codecpar->height);
    return rotationOf(st) % 180 ? QSize(h, w) : QSize(w, h);
}

double durationOf(const AVFormatContext* fmt) {
    return fmt->duration > 0 ? double(fmt->duration) / AV_TIME_BASE : -1;
}

void* openClip(const QString& path, const ReadOptions& options, ClipInfo* info, Failure* failure) {
    auto c = std::make_unique<Clip>();
    if (!prepare(*c, path, options, failure) || !openInput(*c, failure) || !openDecoder(*c, failure)) return nullptr;
    info->durationSeconds = durationOf(c->fmt);
    info->displaySize = displaySizeOf(c->fmt->streams[c->index]);
    return c.release();
}

// The header alone where it says what is wanted (an MP4's); the streams probed where it does not (a
// transport stream's sizes and length are in its packets).
bool probeClip(const QString& path, int wants, const ReadOptions& options, ClipInfo* info, Failure* failure) {
    Clip c;
    if (!prepare(c, path, options, failure) || !openContainer(c, failure)) return false;
    int index = pickVideo(c.fmt);
    const auto lacking = [&] {
        const bool noSize = index < 0 || c.fmt->streams[index]->codecpar->width <= 0 ||
                            c.fmt->streams[index]->codecpar->height <= 0;
        return ((wants & ProbeSize) && noSize) || ((wants & ProbeDuration) && c.fmt->duration <= 0);
    };
    if (lacking()) {
        if (!findStreams(c, failure)) return false;
        index = pickVideo(c.fmt);
    }
    if (index < 0) return fail(failure, c.watch, FrameError::NoVideo);
    info->durationSeconds = durationOf(c.fmt);
    info->displaySize = displaySizeOf(c.fmt->streams[index]);
    return true;
}

void closeClip(void* clip) {
    delete static_cast<Clip*>(clip);
}

// Copies a plane turned by rotation: out(x, y) = in(y, ih-1-x) for 90 (transpose "clock"),
// in(iw-1-y, x) for 270 ("cclock"), in(iw-1-x, ih-1-y) for 180 (hflip and vflip). Square tiles keep the
// reads and writes of a quarter turn in cache.
template <int Step>
void turnPlane(const uint8_t* in, int inStride, int iw, int ih, uint8_t* out, int outStride, int step, int rotation) {
    const int bytes = Step ? Step : step;
    const int ow = rotation == 180 ? iw : ih, oh = rotation == 180 ? ih : iw;
    constexpr int kTile = 32;
    for (int ty = 0; ty < oh; ty += kTile)
        for (int tx = 0; tx < ow; tx += kTile)
            for (int y = ty; y < std::min(oh, ty + kTile); ++y) {
                uint8_t* o = out + qsizetype(y) * outStride + qsizetype(tx) * bytes;
                for (int x = tx; x < std::min(ow, tx + kTile); ++x, o += bytes) {
                    int sx, sy;
                    if (rotation == 90) {
                        sx = y;
                        sy = ih - 1 - x;
                    } else if (rotation == 270) {
                        sx = iw - 1 - y;
                        sy = x;
                    } else {
                        sx = iw - 1 - x;
                        sy = ih - 1 - y;
                    }
                    std::memcpy(o, in + qsizetype(sy) * inStride + qsizetype(sx) * bytes, bytes);
                }
            }
}

// The frame turned as ffmpeg's autorotation turns it, before any conversion; null when the format is
// one the turn does not take as it is (the RGB picture is turned then).
AVFrame* turnedFrame(const AVFrame* in, int rotation) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(in->format));
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) return nullptr;
    // A quarter turn of 4:2:2 would need another layout of the chroma planes.
    if (rotation != 180 && d->log2_chroma_w != d->log2_chroma_h) return nullptr;
    AVFrame* out = av_frame_alloc();
    if (!out) return nullptr;
    out->format = in->format;
    out->width = rotation == 180 ? in->width : in->height;
    out->height = rotation == 180 ? in->height : in->width;
    if (av_frame_get_buffer(out, 0) < 0 || av_frame_copy_props(out, in) < 0) {
        av_frame_free(&out);
        return nullptr;
    }
    const int planes = av_pix_fmt_count_planes(AVPixelFormat(in->format));
    for (int p = 0; p < planes; ++p) {
        int step = 0;
        for (int i = 0; i < d->nb_components; ++i)
            if (d->comp[i].plane == p) step = std::max(step, d->comp[i].step);
        const bool chroma = p == 1 || p == 2;
        const int iw = AV_CEIL_RSHIFT(in->width, chroma ? d->log2_chroma_w : 0);
        const int ih = AV_CEIL_RSHIFT(in->height, chroma ? d->log2_chroma_h : 0);
        if (step == 1)
            turnPlane<1>(in->data[p], in->linesize[p], iw, ih, out->data[p], out->linesize[p], step, rotation);
        else if (step == 2)
            turnPlane<2>(in->data[p], in->linesize[p], iw, ih, out->data[p], out->linesize[p], step, rotation);
        else
            turnPlane<0>(in->data[p], in->linesize[p], iw, ih, out->data[p], out->linesize[p], step, rotation);
    }
    return out;
}

// ffmpeg's reading of the frame's colour matrix for the scaler ("auto"): BT.601 unless the frame names
// another one the scaler knows.
const int* coefficientsOf(AVColorSpace colorspace) {
    int cs = colorspace;
    if (cs < 1 || cs > 10 || cs == 8) cs = AVCOL_SPC_BT470BG;
    return sws_getCoefficients(cs);
}

void freeBuffer(void* data) {
    av_free(data);
}

// The frame as RGB24 at dstW x dstH, with the scaler set up as ffmpeg's auto-inserted one: bicubic,
// MPEG-2 chroma siting for 4:2:0, the frame's own matrix and range, one thread.
QImage toRgb(Clip& c, const AVFrame* f, int dstW, int dstH) {
    const Clip::Key key{f->width, f->height, f->format, dstW, dstH, f->colorspace, f->color_range};
    if (!c.sws || !(c.swsKey == key)) {
        sws_freeContext(c.sws);
        c.sws = sws_alloc_context();
        if (!c.sws) return {};
        c.swsKey = key;
        av_opt_set_int(c.sws, "srcw", f->width, 0);
        av_opt_set_int(c.sws, "srch", f->height, 0);
        av_opt_set_int(c.sws, "src_format", f->format, 0);
        av_opt_set_int(c.sws, "dstw", dstW, 0);
        av_opt_set_int(c.sws, "dsth", dstH, 0);
        av_opt_set_int(c.sws, "dst_format", AV_PIX_FMT_RGB24, 0);
        const bool scaled = dstW != f->width || dstH != f->height;
        av_opt_set_int(c.sws, "sws_flags", scaled && c.options.quickScale ? SWS_AREA : SWS_BICUBIC, 0);
        av_opt_set_int(c.sws, "threads", 1, 0);
        if (f->format == AV_PIX_FMT_YUV420P) av_opt_set_int(c.sws, "src_v_chr_pos", 128, 0);
        if (sws_init_context(c.sws, nullptr, nullptr) < 0) {
            sws_freeContext(c.sws);
            c.sws = nullptr;
            return {};
        }
        int *inverse = nullptr, *table = nullptr, srcFull = 0, dstFull = 0, brightness = 0, contrast = 0,
            saturation = 0;
        sws_getColorspaceDetails(c.sws, &inverse, &srcFull, &table, &dstFull, &brightness, &contrast, &saturation);
        const int* coefficients = coefficientsOf(f->colorspace);
        if (f->color_range != AVCOL_RANGE_UNSPECIFIED) srcFull = f->color_range == AVCOL_RANGE_JPEG;
        sws_setColorspaceDetails(c.sws, coefficients, srcFull, coefficients, dstFull, brightness, contrast, saturation);
    }
    // Rows aligned as a filter graph aligns them, so the converter takes the same code paths.
    const int stride = FFALIGN(dstW * 3, 64);
    auto* data = static_cast<uint8_t*>(av_malloc(size_t(stride) * dstH));
    if (!data) return {};
    QImage image(data, dstW, dstH, stride, QImage::Format_RGB888, freeBuffer, data);
    uint8_t* dst[4] = {data, nullptr, nullptr, nullptr};
    const int dstStride[4] = {stride, 0, 0, 0};
    if (sws_scale(c.sws, f->data, f->linesize, 0, f->height, dst, dstStride) != dstH) return {};
    return image;
}

QImage picture(Clip& c, const AVFrame* decoded, int longSide, Failure* failure) {
    if (qint64(decoded->width) * decoded->height > kMaxFramePixels || decoded->width <= 0 || decoded->height <= 0) {
        fail(failure, c.watch, FrameError::TooLarge, QStringLiteral("%1x%2").arg(decoded->width).arg(decoded->height));
        return {};
    }
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> turned(nullptr, [](AVFrame* f) { av_frame_free(&f); });
    const AVFrame* source = decoded;
    int rotateAfter = 0;
    if (c.rotation) {
        turned.reset(turnedFrame(decoded, c.rotation));
        if (turned)
            source = turned.get();
        else
            rotateAfter = c.rotation;
    }
    int w = source->width, h = source->height;
    if (rotateAfter % 180) std::swap(w, h);
    if (longSide > 0 && std::max(w, h) > longSide) {
        const double scale = double(longSide) / std::max(w, h);
        w = std::max(1, int(std::lround(w * scale)));
        h = std::max(1, int(std::lround(h * scale)));
    }
    if (rotateAfter % 180) std::swap(w, h);
    QImage image = toRgb(c, source, w, h);
    if (image.isNull()) {
        fail(failure, c.watch, FrameError::DecodeFailed, avText(AVERROR(ENOMEM)));
        return {};
    }
    if (rotateAfter) image = image.transformed(QTransform().rotate(rotateAfter));
    return image;
}

enum class Search { Found, NothingDecoded, NoneAfter, Failed };

// True when the first frame at or after target (on the stream's time base) is reached with less decoding
// by going on from the frame last given out than by a seek: the index of the clip's header puts no key
// frame between the two, so a seek would land on the key frame the decoding went through and give the
// same frame. A clip without one (a transport stream) is sought, since there ffmpeg's seek may land after
// the second and the frame it gives then is the one to give; unless the reader asked to go on for
// moments close ahead (ReadOptions::decodeOnSeconds).
bool decodeOnReaches(Clip& c, int64_t target) {
    if (!c.positioned || target <= c.position) return false;
    AVStream* st = c.fmt->streams[c.index];
    if (!c.headerIndex)
        return c.options.decodeOnSeconds > 0 &&
               target - c.position <= int64_t(std::min(c.options.decodeOnSeconds, 3600.0) / av_q2d(st->time_base));
    const int entry = av_index_search_timestamp(st, target, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* key = entry >= 0 ? avformat_index_get_entry(st, entry) : nullptr;
    return key && key->timestamp <= c.position;
}

// Seeks to seekTo (microseconds, to the key frame at or before it), then decodes and drops frames until
// the first at or after target (on the stream's time base); keyFrame decodes key frames only. Without
// seek the decoding goes on from where the last search left it (decodeOnReaches). Found leaves that frame
// in c.frame.
Search search(Clip& c, int64_t seekTo, int64_t target, bool keyFrame, QString* decodeError, Failure* failure,
              bool seek = true) {
    c.positioned = false;
    if (seek) {
        if (avformat_seek_file(c.fmt, -1, INT64_MIN, seekTo, seekTo, 0) < 0 && !c.fresh) {
            // Where seeking fails ffmpeg decodes from the start: open the clip again to get there.
            if (c.watch.expired() || !openInput(c, failure)) {
                if (failure->error == FrameError::None) fail(failure, c.watch, FrameError::Unreadable);
                return Search::Failed;
            }
            for (unsigned i = 0; i < c.fmt->nb_streams; ++i)
                if (int(i) != c.index) c.fmt->streams[i]->discard = AVDISCARD_ALL;
        }
        avcodec_flush_buffers(c.dec);
    }
    c.fresh = false;
    bool draining = false, decodedAny = false;
    for (;;) {
        if (c.watch.expired()) {
            fail(failure, c.watch, FrameError::TimedOut);
            return Search::Failed;
        }
        int r = avcodec_receive_frame(c.dec, c.frame);
        if (r == 0) {
            decodedAny = true;
            // Frames without a time never count, as ffmpeg's trim drops them.
            const int64_t ts = c.frame->best_effort_timestamp;
            if (ts != AV_NOPTS_VALUE && ts >= target) {
                // A decoder told the stream ended, or one that took key frames only, cannot go on.
                c.positioned = !draining && !keyFrame;
                c.position = ts;
                return Search::Found;
            }
            av_frame_unref(c.frame);
            continue;
        }
        if (r == AVERROR_EOF) break;
        if (r != AVERROR(EAGAIN)) {
            *decodeError = avText(r);
            break;
        }
        if (draining) break;
        r = av_read_frame(c.fmt, c.packet);
        if (r < 0) {
            if (c.watch.stopped || c.watch.timedOut) {
                fail(failure, c.watch, FrameError::TimedOut);
                return Search::Failed;
            }
            // ffmpeg takes any read error for the end of its input, and so does this.
            draining = true;
            avcodec_send_packet(c.dec, nullptr);
            continue;
        }
        if (c.packet->stream_index != c.index) {
            av_packet_unref(c.packet);
            continue;
        }
        if (keyFrame) {
            // Only the key frame is wanted: decoded without deblocking (invisible at a picture's size), and
            // given out at once instead of after the frames the decoder would reorder it with.
            const bool key = c.packet->flags & AV_PKT_FLAG_KEY;
            c.dec->skip_frame = AVDISCARD_NONKEY;
            c.dec->skip_loop_filter = AVDISCARD_ALL;
            r = avcodec_send_packet(c.dec, c.packet);
            av_packet_unref(c.packet);
            if (r < 0 && r != AVERROR(EAGAIN)) *decodeError = avText(r);
            if (key && r >= 0) {
                draining = true;
                avcodec_send_packet(c.dec, nullptr);
            }
            continue;
        }
        // Frames no other frame refers to are not decoded while they lie before the second: they would be
        // dropped, and the frames that count do not depend on them.
        c.dec->skip_frame =
            c.packet->pts != AV_NOPTS_VALUE && c.packet->pts < target ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        c.dec->skip_loop_filter = AVDISCARD_DEFAULT;
        r = avcodec_send_packet(c.dec, c.packet);
        av_packet_unref(c.packet);
        // Damaged data: ffmpeg goes on with the next packet, so does this.
        if (r < 0 && r != AVERROR(EAGAIN)) *decodeError = avText(r);
    }
    return decodedAny ? Search::NoneAfter : Search::NothingDecoded;
}

QImage frameAt(void* clip, double seconds, int longSide, bool keyFrame, double* frameSeconds, Failure* failure) {
    Clip& c = *static_cast<Clip*>(clip);
    *failure = {};
    c.watch.arm(c.options.timeLimitMs);

    // ffmpeg's -ss: the second from the container's start time, the seek made earlier by 3/23 s where
    // frames are reordered and the demuxer seeks by decoding time, to the key frame at or before it.
    const int64_t start = c.fmt->start_time != AV_NOPTS_VALUE ? c.fmt->start_time : 0;
    const int64_t timestamp = std::llround(seconds * AV_TIME_BASE) + start;
    int64_t seekTo = timestamp;
    if (!(c.fmt->iformat->flags & AVFMT_SEEK_TO_PTS))
        for (unsigned i = 0; i < c.fmt->nb_streams; ++i)
            if (c.fmt->streams[i]->codecpar->video_delay) {
                seekTo -= 3 * AV_TIME_BASE / 23;
                break;
            }
    // A frame counts from the first whose time is at or after the second, on the stream's time base and
    // rounded as ffmpeg moves its timestamps.
    const int64_t target =
        keyFrame ? INT64_MIN : av_rescale_q(timestamp, AV_TIME_BASE_Q, c.fmt->streams[c.index]->time_base);
    // Past the end no key frame is "before the second" in any useful sense.
    if (keyFrame && c.fmt->duration > 0 && timestamp - start >= c.fmt->duration) {
        fail(failure, c.watch, FrameError::PastEnd);
        return {};
    }
    QString decodeError;
    Search found = Search::NothingDecoded;
    if (!keyFrame && decodeOnReaches(c, target)) found = search(c, seekTo, target, false, &decodeError, failure, false);
    // Decoding on found nothing (a clip that ends early, damaged data): a seek as ffmpeg makes it.
    if (found != Search::Found && found != Search::Failed && found != Search::NoneAfter)
        found = search(c, seekTo, target, keyFrame, &decodeError, failure);
    // Without an index (a transport stream) the seek may land after the last key frame before the end,
    // and ffmpeg then writes nothing. Where it does, its fallback (-ss after -i) decodes from the start;
    // seeking back step by step finds the same frame with less decoding.
    for (const int64_t back : {2, 10, 60}) {
        if (found != Search::NothingDecoded || seekTo <= start) break;
        seekTo = std::max(start, seekTo - back * AV_TIME_BASE);
        found = search(c, seekTo, target, keyFrame, &decodeError, failure);
    }
    if (found == Search::NothingDecoded && seekTo > start)
        found = search(c, start, target, keyFrame, &decodeError, failure);
    if (found == Search::Found) {
        const AVStream* st = c.fmt->streams[c.index];
        *frameSeconds = double(c.frame->best_effort_timestamp) * av_q2d(st->time_base) - double(start) / AV_TIME_BASE;
        QImage image = picture(c, c.frame, longSide, failure);
        av_frame_unref(c.frame);
        return image;
    }
    if (found == Search::NoneAfter || (c.fmt->duration > 0 && timestamp - start >= c.fmt->duration))
        fail(failure, c.watch, FrameError::PastEnd);
    else if (found == Search::NothingDecoded)
        fail(failure, c.watch, FrameError::DecodeFailed, decodeError);
    return {};
}

const Api kApi{kApiVersion, openClip, frameAt, closeClip, probeClip};

}  // namespace
}  // namespace media::module

extern "C" Q_DECL_EXPORT const media::module::Api* zelvor_frames_api(int version) {
    return version == media::module::kApiVersion ? &media::module::kApi : nullptr;
}
