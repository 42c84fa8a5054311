// SIGKILL, which the process can neither catch nor ignore.
#include "HardKill.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pdxtest {

void killHard() {
  kill(getpid(), SIGKILL);
  for (;;) pause();
}

bool killedHard(int exitStatus) { return WIFSIGNALED(exitStatus) && WTERMSIG(exitStatus) == SIGKILL; }

}  // namespace pdxtest
