#pragma once

// What the decoding module (libzelvor-frames.so, built from frames_libav.cpp) offers the core. Only the
// loader in frames.cpp and the module include this. Both come from one build; the version check keeps a
// stray module of another build from being used.

#include "media/frames.h"

namespace media::module {

// Bump on any change of this header.
constexpr int kApiVersion = 5;

// What the module reports; the core turns it into the reason text.
struct Failure {
    FrameError error = FrameError::None;
    QString detail;  // the library's own words, a codec name or a size, for the reason's brackets
};

struct Api {
    int version;
    // A clip opened with its decoder, or null with failure filled in.
    void* (*open)(const QString& path, const ReadOptions& options, ClipInfo* info, Failure* failure);
    // The first frame at or after seconds, or the key frame before it; image null with failure filled in
    // otherwise. seconds is checked (finite, not negative) by the caller.
    QImage (*frameAt)(void* clip, double seconds, int longSide, bool keyFrame, double* frameSeconds, Failure* failure);
    void (*close)(void* clip);
    // The clip's display size and length as probeClip reads them (wants: ProbeWant bits); false with
    // failure filled in when the file holds no clip.
    bool (*probe)(const QString& path, int wants, const ReadOptions& options, ClipInfo* info, Failure* failure);
};

// The module's one exported symbol: its Api when version matches, null otherwise.
using EntryFn = const Api* (*)(int version);
inline constexpr char kEntryName[] = "zelvor_frames_api";

}  // namespace media::module
