// Windows tests pointers cheaply by itself (IsBadStringPtrA reads under an exception handler, in
// the process): nothing is told here.
#include "pdx_image.h"

size_t PdxOwnImageBytesFrom(const void *) { return 0; }
