#include "restore.h"

namespace zk::stub {

int Restore(const SelfImage&, const std::string&, const cli::Secret&, bool) {
  cli::Error("restoring is not available in this build");
  return cli::kExitFailure;
}

}  // namespace zk::stub
