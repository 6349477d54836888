#pragma once

namespace platform {

// How many threads of heavy work (decoding, hashing, encoding) this process may run at once: the CPUs
// its affinity mask allows (taskset, cpusets), fewer when its cgroup's CPU quota grants less; at least 1.
// Any thread; it reads the calling thread's mask, which the threads it starts inherit.
int usableCores();

}  // namespace platform
