// Runs a piece of a test without the right to override file permissions,
// so permission checks can be tested also when the tests run as root.

#ifndef TESTS_SUPPORT_UNPRIVILEGED_H_
#define TESTS_SUPPORT_UNPRIVILEGED_H_

#include <sys/types.h>

#include <functional>

namespace lwv_test {

// The user that RunUnprivileged runs as when the tests run as root
// (nobody); files the work must own or reach are given to it beforehand.
constexpr uid_t kUnprivilegedUid = 65534;
constexpr gid_t kUnprivilegedGid = 65534;

// Runs `work` and returns its result. As root, it runs in a forked child
// that has switched to kUnprivilegedUid/Gid first; false when that fails.
// The child cannot report gtest failures: `work` says its outcome through
// its result.
bool RunUnprivileged(const std::function<bool()>& work);

// Gives `path` to the unprivileged user when running as root; true
// otherwise or when that worked.
bool GiveToUnprivileged(const char* path);

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_UNPRIVILEGED_H_
