// The one list of every feature's jobs. Each feature adds its register call here.
#include "app/jobs.h"

#include "toolbox/toolbox.h"

#include "components/update.h"
#include "features/monitor.h"
#include "tools/chat.h"
#include "tools/html_text.h"
#include "tools/similarity.h"

namespace {
JobRegistry build() {
    JobRegistry r;
    registerMonitorJobs(r);
    registerUpdateJobs(r);
    registerChatTools(r);
    registerSimilarityTools(r);
    registerTextTools(r);
    for (const ToolModule* t : toolModules())
        if (t->jobs) t->jobs(r);
    return r;
}
}  // namespace

const JobRegistry& jobRegistry() {
    static const JobRegistry r = build();
    return r;
}
