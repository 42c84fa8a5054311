// Linux stand-ins of the Win32 calls; see win32_posix.h.
#include "win32_posix.h"
