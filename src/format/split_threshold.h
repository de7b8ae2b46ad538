// The split threshold: how many bytes a volume takes before the writers continue in a new
// one. One process-wide value shared by the container writer and the protected files; a list
// job sets it from the host's split size, and it keeps its last value between jobs.
#pragma once

#include <cstdint>

namespace zk::format {

// The threshold in bytes; initially 2000 MiB.
uint64_t SplitThreshold();
// Sets the threshold for the following jobs (one job at a time, on the calling thread).
void SetSplitThreshold(uint64_t bytes);

}  // namespace zk::format
