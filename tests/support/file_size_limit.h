// Lowers the process's file size limit (RLIMIT_FSIZE) for the lifetime of
// the object, so writes past `bytes` fail with EFBIG instead of a signal.
// Makes write failures happen on demand, also for root, without a special
// file system.

#ifndef TESTS_SUPPORT_FILE_SIZE_LIMIT_H_
#define TESTS_SUPPORT_FILE_SIZE_LIMIT_H_

#include <signal.h>
#include <sys/resource.h>

namespace lwv_test {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  // False when the limit could not be set.
  bool ok() const { return ok_; }

 private:
  struct rlimit previous_limit_ = {};
  struct sigaction previous_action_ = {};
  bool ok_ = false;
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_FILE_SIZE_LIMIT_H_
