// The library's exception boundary: whatever a repair throws ends as a result code after an
// ERROR record, and nothing leaves the exported entry.
//   int from the file layer        PDX_ERR_READ  (the source was open: the manager catches the
//                                                 failure to open it)
//   std::bad_alloc                 PDX_ERR_INTERNAL
//   anything else                  PDX_ERR_INTERNAL
#pragma once

#include <new>

#include "logger.h"
#include "pdxdll.h"

namespace pdxguard {

// Logging the failure must not throw in its turn.
inline void logFailure(const char *text, long code) {
  try {
    gLog().ErrorNum(text, code);
  } catch (...) {
  }
}

}  // namespace pdxguard

template <typename Body>
int PdxRunGuarded(Body body) {
  try {
    return body();
  } catch (int code) {
    pdxguard::logFailure("Source file read error !", code);
    return PDX_ERR_READ;
  } catch (const std::bad_alloc &) {
    pdxguard::logFailure("Out of memory !", PDX_ERR_INTERNAL);
    return PDX_ERR_INTERNAL;
  } catch (...) {
    pdxguard::logFailure("Internal error !", PDX_ERR_INTERNAL);
    return PDX_ERR_INTERNAL;
  }
}
