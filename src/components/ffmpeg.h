#pragma once

#include <QString>

struct AppContext;

// dataRoot/bin/ffmpeg (ffmpeg.exe on Windows): where a downloaded FFmpeg goes.
QString ffmpegTarget(const AppContext& app);
// The FFmpeg to run: the downloaded one, else one on PATH; empty when neither exists.
QString ffmpegProgram(const AppContext& app);
