// Every job of both windows, from the registered tools.
#include "app/jobs.h"

#include "toolbox/toolbox.h"

namespace {
JobRegistry build() {
    JobRegistry r;
    for (const ToolModule* t : toolModules())
        if (t->jobs) t->jobs(r);
    return r;
}
}  // namespace

const JobRegistry& jobRegistry() {
    static const JobRegistry r = build();
    return r;
}
