// How many processors this process may run on: the CPUs of its affinity mask (taskset, cgroup
// cpusets), not every CPU of the machine, so that work split across threads matches what the
// process can really use.
#pragma once

namespace zk::platform {

// The processors this process may run on; at least 1.
unsigned UsableProcessors();

}  // namespace zk::platform
