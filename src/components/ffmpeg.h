#pragma once

#include <QString>

#include "components/componentdownload.h"

struct AppContext;
struct JobContext;
class JobRegistry;

// The quick tools controls the component check writes.
inline const QString kComponentStatusLabel = QStringLiteral("标签_组件下载进度");
inline const QString kScreenshotButton = QStringLiteral("按钮_截图");

// dataRoot/bin/ffmpeg (ffmpeg.exe on Windows): where a downloaded FFmpeg goes.
QString ffmpegTarget(const AppContext& app);
// The FFmpeg to run: the downloaded one, else one on PATH; empty when neither exists.
QString ffmpegProgram(const AppContext& app);

// The component check: sets the status caption when FFmpeg is there; otherwise disables the
// screenshot button, asks, and on OK downloads it (the button is enabled again whatever the outcome).
void EnsureFfmpeg(JobContext& ctx, const ComponentDownloadOptions& options = {});

// ffmpeg-check, a job of the quick tools window started when its editing page is entered.
void registerComponentJobs(JobRegistry& registry);
