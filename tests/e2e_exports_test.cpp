// The exported entries besides FileRecover.
#include <gtest/gtest.h>

#include "pdxdll.h"

namespace {

// Both entries answer zero, and pointers of the same type to them compare equal: one shared
// address.
TEST(Exports, VersionEntriesAnswerZeroAndAreOneFunction) {
  EXPECT_EQ(0, isEnvReady());
  EXPECT_EQ(0, GetDllVersion());
  int (PDXDLL_CALL *ready)(void) = &isEnvReady;
  int (PDXDLL_CALL *version)(void) = &GetDllVersion;
  EXPECT_TRUE(ready == version);
}

}  // namespace
