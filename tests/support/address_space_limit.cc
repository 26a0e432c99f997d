/*
 * Sets the process's address-space limit, soft and hard alike, to its current virtual size plus a
 * margin.
 */
#include "tests/support/address_space_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace lwv_test {

bool LimitAddressSpaceAboveCurrent(size_t extra_bytes) {
  long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (!statm) return false;
  const bool read = fscanf(statm, "%ld", &pages) == 1;
  fclose(statm);
  if (!read) return false;
  struct rlimit limit;
  // The first field of statm is the virtual size in pages; times the page size it gives bytes.
  limit.rlim_cur = limit.rlim_max =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra_bytes;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace lwv_test
