// How many file descriptors the process has open, to check that a call left
// none behind. No test framework needed, so the fuzzers use it too.
#ifndef OMBALIB_TESTS_SUPPORT_OPEN_DESCRIPTORS_H_
#define OMBALIB_TESTS_SUPPORT_OPEN_DESCRIPTORS_H_

namespace omba::testing {

int OpenDescriptorCount();

}  // namespace omba::testing

#endif  // OMBALIB_TESTS_SUPPORT_OPEN_DESCRIPTORS_H_
