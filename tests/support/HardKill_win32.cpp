// TerminateProcess, with an exit code of its own.
#include "HardKill.h"

#include "win32_native.h"

namespace pdxtest {

namespace {
const UINT kKilledCode = 137;
}

void killHard() {
  TerminateProcess(GetCurrentProcess(), kKilledCode);
  for (;;) Sleep(1000);
}

bool killedHard(int exitStatus) { return exitStatus == (int)kKilledCode; }

}  // namespace pdxtest
