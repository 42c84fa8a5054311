#include "OpenFiles.h"

namespace pdxtest {

int openFileCount() { return -1; }

}  // namespace pdxtest
