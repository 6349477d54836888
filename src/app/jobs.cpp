// The one list of every feature's jobs. Each feature adds its register call here.
#include "shell/jobregistry.h"

#include "features/imageloop.h"

namespace {
JobRegistry build() {
    JobRegistry r;
    registerImageJobs(r);
    return r;
}
}  // namespace

const JobRegistry& jobRegistry() {
    static const JobRegistry r = build();
    return r;
}
