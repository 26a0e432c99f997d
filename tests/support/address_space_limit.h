// Caps the address space of a (forked) test process a little above what it
// uses now, so that code which would allocate far more fails its
// allocation instead of taking the machine's memory. For death-test
// children only: the cap cannot be lifted again. Sanitizers need their
// address space: under them the callers set none.

#ifndef TESTS_SUPPORT_ADDRESS_SPACE_LIMIT_H_
#define TESTS_SUPPORT_ADDRESS_SPACE_LIMIT_H_

#include <cstddef>

namespace lwv_test {

// Limits the process to its current size plus `extra_bytes`; false when
// the size cannot be read or the limit not set.
bool LimitAddressSpaceAboveCurrent(size_t extra_bytes);

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_ADDRESS_SPACE_LIMIT_H_
