#include "pdx_process.h"

#include <errno.h>
#include <signal.h>
#include <sys/types.h>

bool PdxProcessRunning(uint32_t pid) {
  if (pid == 0 || pid > (uint32_t)INT32_MAX) return false;
  // Signal 0 only asks: EPERM means the process exists under another user.
  return kill((pid_t)pid, 0) == 0 || errno == EPERM;
}
