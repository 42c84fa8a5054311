// The platform seam. Everything above this header calls the Win32 API and the Windows runtime
// library by their own names; on Windows those are the real ones, elsewhere our stand-ins.
// This is the only place that asks which platform it is on.
#pragma once

#if defined(_WIN32)
#include "win32_native.h"
#else
#include "win32_posix.h"
#endif

// Extras that both sides provide with the same meaning (see the per-platform headers):
//   PDX_DIR_SEP / PDX_DIR_SEP_STR  the separator used when a path is formatted
//   PDX_PATH_MAX                   the longest path a working buffer holds, terminator excluded
//   PdxIsPrivateFolder(path)       true when path is a real folder that only this user controls
//   PdxMakePrivateFolder(buf, n)   buf holds "<prefix>XXXXXX"; makes a fresh private folder there
//   PdxModulePath(addr, buf, n)    the path of the program or library that holds addr
