// The one list of every feature's jobs. Each feature adds its register call here.
#include "app/jobs.h"

#include "toolbox/toolbox.h"

#include "components/ffmpeg.h"
#include "components/update.h"
#include "features/imageloop.h"
#include "features/monitor.h"
#include "tools/chat.h"
#include "tools/html_text.h"
#include "tools/imagesets.h"
#include "tools/similarity.h"
#include "tools/video_tools.h"
#include "tools/watermark.h"

namespace {
JobRegistry build() {
    JobRegistry r;
    registerImageJobs(r);
    registerMonitorJobs(r);
    registerComponentJobs(r);
    registerUpdateJobs(r);
    registerWatermarkTools(r);
    registerVideoTools(r);
    registerChatTools(r);
    registerSimilarityTools(r);
    registerTextTools(r);
    registerDownloadTools(r);
    for (const ToolModule* t : toolModules())
        if (t->jobs) t->jobs(r);
    return r;
}
}  // namespace

const JobRegistry& jobRegistry() {
    static const JobRegistry r = build();
    return r;
}
