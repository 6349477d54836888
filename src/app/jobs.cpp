// The one list of every feature's jobs. Each feature adds its register call here.
#include "app/jobs.h"

#include "toolbox/toolbox.h"

#include "components/update.h"
#include "features/monitor.h"
#include "features/rename.h"
#include "tools/chat.h"
#include "tools/html_text.h"
#include "tools/name_tools.h"
#include "tools/quick_copy.h"
#include "tools/similarity.h"
#include "tools/sorting.h"
#include "tools/title_library.h"

namespace {
JobRegistry build() {
    JobRegistry r;
    registerMonitorJobs(r);
    registerRenameJobs(r);
    registerUpdateJobs(r);
    registerNameTools(r);
    registerTitleLibraryTools(r);
    registerSortingTools(r);
    registerChatTools(r);
    registerSimilarityTools(r);
    registerQuickCopyTools(r);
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
