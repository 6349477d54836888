#include "platform/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <vector>

namespace {

// The count follows the affinity mask the thread runs under (what taskset gives a process), not the
// machine's number of CPUs.
TEST(UsableCores, FollowsTheAffinityMask) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) allowed.push_back(cpu);
    ASSERT_FALSE(allowed.empty());
    // A CPU quota of the process's group may grant fewer still.
    const int granted = platform::usableCores();
    EXPECT_GE(granted, 1);
    EXPECT_LE(granted, int(allowed.size()));

    for (const size_t take : {size_t(1), size_t(2), size_t(3)}) {
        if (take > allowed.size()) break;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (size_t i = 0; i < take; ++i) CPU_SET(allowed[allowed.size() - 1 - i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(platform::usableCores(), std::min(int(take), granted));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

}  // namespace
