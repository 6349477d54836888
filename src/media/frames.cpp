/*
 * Turns calls for clips and frames into calls through a function table obtained from a library
 * loaded at run time, and turns failures into one-line Chinese reasons for the log. ClipReader
 * opens a clip in its constructor, keeps the opaque handle for frameAt and closes it in its
 * destructor; readFrame wraps a short-lived reader, while probeClip goes straight to the table.
 * They share one piece of state, the load result held by frameModule, which must have a table
 * before a handle can exist.
 */
#include "media/frames.h"

#include <QDir>
#include <QLibrary>
#include <cmath>

#include "media/frames_module.h"
#include "platform/process.h"

namespace media {
namespace {

struct Module {
    const module::Api* api = nullptr;
    QString reason;  // why api is null
};

// Loaded once, on the first call that needs it, and kept for the life of the process. Only the module of
// this build's own layout is taken: never a name the environment or the clip could choose.
const Module& frameModule() {
    // A function-local static: threads arriving together wait for one load, and a failed load is
    // remembered too, so it is not tried again in this process.
    static const Module loaded = [] {
        Module m;
        QLibrary library(QDir::cleanPath(platform::programFolder() + u'/' + QStringLiteral(ZELVOR_MODULE_DIR) +
                                         QStringLiteral("/zelvor-frames")));
        // Never unloaded: the pictures it hands out free their pixels through it.
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
        if (!library.load()) {
            m.reason = library.errorString();
            return m;
        }
        const auto entry = reinterpret_cast<module::EntryFn>(library.resolve(module::kEntryName));
        // The entry point answers null for another version number, so a table of a different
        // layout is never called through. A missing entry point ends in the same null api.
        m.api = entry ? entry(module::kApiVersion) : nullptr;
        if (!m.api) m.reason = library.fileName() + QStringLiteral(" 不是本程序这一版的模块");
        return m;
    }();
    return loaded;
}

// An empty detail adds nothing, so no message ends in empty brackets.
QString inBrackets(const QString& detail) {
    return detail.isEmpty() ? QString() : u'（' + detail + u'）';
}

// 12.5 -> "12.5", 10 -> "10": seconds as a person writes them.
QString secondsText(double s) {
    // Three decimals guarantee a point where the stripping of zeros stops: 10 becomes "10.000",
    // "10.", then "10", and 0.0004 becomes "0".
    QString t = QString::number(s, 'f', 3);
    while (t.endsWith(u'0')) t.chop(1);
    if (t.endsWith(u'.')) t.chop(1);
    return t;
}

// Only BadSecond and PastEnd use seconds, only PastEnd uses info and only TimedOut uses options,
// so callers pass 0 or {} for what their error cannot need.
QString reasonText(FrameError error, const QString& detail, double seconds, const ClipInfo& info,
                   const ReadOptions& options) {
    switch (error) {
        case FrameError::None:
            return {};
        case FrameError::ModuleMissing:
            return QStringLiteral("视频解码模块无法加载") + inBrackets(detail);
        case FrameError::Unreadable:
            return QStringLiteral("无法读取视频") + inBrackets(detail);
        case FrameError::NoVideo:
            return QStringLiteral("文件中没有视频画面");
        case FrameError::NoDecoder:
            return QStringLiteral("不支持这种视频编码") + inBrackets(detail);
        case FrameError::TooLarge:
            // The detail is the size as "WxH". The limit is on the product, so 16384x4096 still
            // passes; this text has to follow kMaxFramePixels if that changes.
            return QStringLiteral("视频画面 %1 超过 8192x8192 的上限").arg(detail);
        case FrameError::BadSecond:
            return QStringLiteral("时间点无效：第%1秒").arg(secondsText(seconds));
        case FrameError::PastEnd:
            if (info.durationSeconds < 0) return QStringLiteral("第%1秒已在视频结尾之后").arg(secondsText(seconds));
            return QStringLiteral("第%1秒已在视频结尾之后（视频长%2秒）")
                .arg(secondsText(seconds), secondsText(info.durationSeconds));
        case FrameError::DecodeFailed:
            return QStringLiteral("视频画面解码失败") + inBrackets(detail);
        case FrameError::TimedOut:
            return QStringLiteral("读取视频超时（超过%1秒）").arg(secondsText(options.timeLimitMs / 1000.0));
        case FrameError::Stopped:
            return QStringLiteral("已停止");
    }
    return {};
}

}  // namespace

bool framesAvailable(QString* reason) {
    const Module& m = frameModule();
    if (!m.api && reason) *reason = reasonText(FrameError::ModuleMissing, m.reason, 0, {}, {});
    return m.api != nullptr;
}

ClipReader::ClipReader(const QString& path, const ReadOptions& options) : path_(path), options_(options) {
    const Module& m = frameModule();
    if (!m.api) {
        error_ = FrameError::ModuleMissing;
        reason_ = reasonText(error_, m.reason, 0, info_, options_);
        return;
    }
    module::Failure failure;
    clip_ = m.api->open(path, options_, &info_, &failure);
    if (!clip_) {
        // A null handle must come with an error, or error() would say None for a clip that is not
        // open.
        error_ = failure.error == FrameError::None ? FrameError::Unreadable : failure.error;
        reason_ = reasonText(error_, failure.detail, 0, info_, options_);
    }
}

ClipReader::~ClipReader() {
    // A non-null clip_ implies the table was loaded, so api needs no check here or in frameAt.
    if (clip_) frameModule().api->close(clip_);
}

Frame ClipReader::frameAt(double seconds, int longSide, Seek seek) {
    Frame frame;
    if (!clip_) {
        // A reader that failed to open repeats its opening error on every call.
        frame.error = error_;
        frame.reason = reason_;
        return frame;
    }
    // Beyond a billion seconds (31 years) no clip has a frame, and the microseconds would overflow.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) {
        frame.error = FrameError::BadSecond;
        // NaN and infinity are shown as -1, since they have no decimal digits to print.
        frame.reason = reasonText(frame.error, {}, std::isfinite(seconds) ? seconds : -1, info_, options_);
        return frame;
    }
    module::Failure failure;
    frame.image = frameModule().api->frameAt(clip_, seconds, std::max(0, longSide), seek == Seek::KeyFrame,
                                             &frame.seconds, &failure);
    if (frame.image.isNull()) {
        frame.error = failure.error == FrameError::None ? FrameError::DecodeFailed : failure.error;
        frame.reason = reasonText(frame.error, failure.detail, seconds, info_, options_);
    }
    return frame;
}

ClipInfo probeClip(const QString& path, int wants, const ReadOptions& options, FrameError* error, QString* reason) {
    ClipInfo info;
    module::Failure failure;
    const Module& m = frameModule();
    if (!m.api)
        failure = {FrameError::ModuleMissing, m.reason};
    else if (!m.api->probe(path, wants, options, &info, &failure) && failure.error == FrameError::None)
        failure.error = FrameError::Unreadable;
    // Whatever was filled in before a failure is dropped, giving the empty size and negative
    // length.
    if (failure.error != FrameError::None) info = {};
    // Both outputs are written on success too, as None and an empty text, replacing what the
    // caller held.
    if (error) *error = failure.error;
    if (reason) *reason = reasonText(failure.error, failure.detail, 0, info, options);
    return info;
}

Frame readFrame(const QString& path, double seconds, const ReadOptions& options, int longSide, Seek seek) {
    ClipReader reader(path, options);
    // A failed opening comes back through frameAt. The picture owns its pixel buffer, so it
    // outlives the reader destroyed here.
    return reader.frameAt(seconds, longSide, seek);
}

}  // namespace media
