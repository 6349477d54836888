// The one list of every feature's jobs. Each feature adds its register call here.
#include "app/jobs.h"

#include "toolbox/toolbox.h"

#include "components/ffmpeg.h"
#include "components/update.h"
#include "features/imageloop.h"
#include "features/rename.h"
#include "tools/imagesets.h"
#include "tools/name_tools.h"
#include "tools/quick_copy.h"
#include "tools/sorting.h"
#include "tools/title_library.h"
#include "tools/video_tools.h"
#include "tools/watermark.h"

namespace {
JobRegistry build() {
    JobRegistry r;
    registerImageJobs(r);
    registerRenameJobs(r);
    registerComponentJobs(r);
    registerUpdateJobs(r);
    registerNameTools(r);
    registerTitleLibraryTools(r);
    registerSortingTools(r);
    registerWatermarkTools(r);
    registerVideoTools(r);
    registerQuickCopyTools(r);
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
