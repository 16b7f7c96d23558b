// Gives the test program it is linked into the watchdog of test_watchdog.h.
#include "test_watchdog.h"

namespace {

// The listener belongs to GoogleTest's list of listeners from here on.
const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new test_watchdog::listener);
  return true;
}();

}  // namespace
