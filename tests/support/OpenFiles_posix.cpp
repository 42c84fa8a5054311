#include "OpenFiles.h"

#include <dirent.h>

namespace pdxtest {

int openFileCount() {
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  int n = 0;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the listing's own descriptor
}

}  // namespace pdxtest
