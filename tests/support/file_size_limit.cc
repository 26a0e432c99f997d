/*
 * Swaps in a SIGXFSZ handler that ignores the signal and a lower soft RLIMIT_FSIZE, keeping both
 * earlier settings for the destructor to put back.
 */
#include "tests/support/file_size_limit.h"

namespace lwv_test {

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t bytes) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous_action_);
  if (getrlimit(RLIMIT_FSIZE, &previous_limit_) != 0) return;
  struct rlimit limit = previous_limit_;
  // Only the soft limit moves; the hard limit stays as it was.
  limit.rlim_cur = bytes;
  ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  if (ok_) setrlimit(RLIMIT_FSIZE, &previous_limit_);
  sigaction(SIGXFSZ, &previous_action_, nullptr);
}

}  // namespace lwv_test
