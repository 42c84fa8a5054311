// The exported entries besides FileRecover.
#include <gtest/gtest.h>

#include "pdxdll.h"

namespace {

TEST(Exports, VersionEntriesAnswerZeroAndAreOneFunction) {
  EXPECT_EQ(0, isEnvReady());
  EXPECT_EQ(0, GetDllVersion());
  int (PDXDLL_CALL *ready)(void) = &isEnvReady;
  int (PDXDLL_CALL *version)(void) = &GetDllVersion;
  EXPECT_TRUE(ready == version);
}

TEST(Exports, BreakFlagRegistrationOnlyStoresThePointer) {
  volatile unsigned char flag = 1;
  SetBreakFlag(&flag);
  EXPECT_EQ(1, flag) << "the library never writes the byte";
  SetBreakFlag(nullptr);
  EXPECT_EQ(1, flag);
}

}  // namespace
