// The frames of clips through the program's shared clip reader (media::ClipReader), where the build
// has it: one decoder for every tool. Built only beside src/media/.
#include <QImage>

#include "media/frames.h"
#include "similar/clip.h"

namespace similar {

FrameReader sharedClipReader() {
    return [](const QString& path, const std::vector<double>& shares, const StopToken* stop) {
        media::ReadOptions options;
        options.decoderThreads = 1;  // clips are read side by side, one per core
        options.stop = stop;
        // The moments of a print are close: decoding on between them, also where the clip has no index.
        options.decodeOnSeconds = 3.0;
        media::ClipReader clip(path, options);
        if (!clip.isOpen()) return ClipFrames{.problem = clip.reason()};
        ClipFrames out{.duration = clip.info().durationSeconds, .size = clip.info().displaySize};
        if (!(out.duration > 0)) return ClipFrames{.size = out.size, .problem = QStringLiteral("无法读取视频时长")};
        int read = 0;
        for (double share : shares) {
            const media::Frame f = clip.frameAt(share * out.duration, 2 * kThumbWidth);
            if (f.error == media::FrameError::Stopped || f.error == media::FrameError::TimedOut)
                return ClipFrames{.duration = out.duration, .size = out.size, .problem = f.reason};
            if (!f.ok()) {
                out.frames.emplace_back();
                continue;
            }
            const QImage grey = f.image.convertToFormat(QImage::Format_Grayscale8);
            out.frames.push_back(thumbFromPlane(grey.constBits(), grey.width(), grey.height(), grey.bytesPerLine()));
            ++read;
        }
        if (read == 0)
            return ClipFrames{
                .duration = out.duration, .size = out.size, .problem = QStringLiteral("无法解码视频画面")};
        return out;
    };
}

}  // namespace similar
